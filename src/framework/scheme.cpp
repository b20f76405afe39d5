#include "framework/scheme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "framework/app.hpp"
#include "framework/app_internal.hpp"
#include "framework/bundle.hpp"
#include "framework/page_start.hpp"

namespace sorvane::framework {
namespace {

constexpr const char* kScheme = "sorvane";
constexpr std::string_view kOrigin = "sorvane://localhost";

// The pages hold the native bridge, so they run nothing from elsewhere: their
// scripts, styles, fonts and images come from the bundle alone, no inline
// script or style, no frames, plugins, workers, base override or form posts,
// and no connections (the bridge is a message handler, not a request).
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'none'; media-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// A window's script requests may wait while it comes up (Window::framed_document).
void on_request(WebKitURISchemeRequest* request, gpointer) {
  if (!App::instance().hold_page_request(request)) serve_page_request(request);
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
#ifdef SORVANE_TEST_HOOKS
  const gint64 began = g_get_monotonic_time();
#endif
  auto served = bundle::serve(without_window_path(path ? path : "/"));
  // The document a window loads carries its page's start, and its scripts
  // under the window's own path.
  if (served.path == "/index.html") {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (auto label = App::instance().label_of(view)) served.body = with_window_paths(served.body, *label);
    if (auto start = App::instance().page_start_for(view)) served.body = with_page_start(served.body, *start);
  }
#ifdef SORVANE_TEST_HOOKS
  App::bench_mark(std::string("served:") + (path ? path : "/") + ":" +
                  std::to_string((g_get_monotonic_time() - began) / 1000.0).substr(0, 4) + "ms");
#endif
  auto* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

namespace {

bool is_external_web(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log()->warn("could not open {}: {}", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri_c = webkit_uri_request_get_uri(req);
  std::string uri = uri_c ? uri_c : "";
  if (is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Pages never leave the application's own origin; a web link the user
  // followed opens in the desktop's browser instead.
  if (is_external_web(uri) && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                               webkit_navigation_action_is_user_gesture(action))) {
    open_externally(uri);
  } else {
    log()->warn("refused navigation to {}", logging::hide_and_cut(uri, 200));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

std::string page_url(std::string_view path) {
  return std::string(kOrigin) + "/" + std::string(path.starts_with("/") ? path.substr(1) : path);
}

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace sorvane::framework
