#pragma once
// What the framework's own files share about the App and its windows; callers
// use framework/app.hpp instead.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "framework/logging.hpp"

namespace sorvane::framework {

class App;

inline std::shared_ptr<spdlog::logger> log() { return logging::logger("sorvane_lib::framework"); }

// Longest wait, from the first show request, for the page's first content; a
// page that never renders still gets its window, with whatever it shows.
inline constexpr unsigned kFirstContentCapMs = 3000;

// Longest wait for the first frame of a window just shown before the next
// page loads anyway.
inline constexpr unsigned kFirstFrameCapMs = 1000;

// Resolves once the page has drawn its next frame (only while it is on screen).
inline constexpr const char* kNextFrameScript =
    "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))";

// scheme.cpp: serves the bundle's pages on `context` under the app's scheme.
void register_page_scheme(WebKitWebContext* context);
// Answers a request of the page scheme now (one held back until then).
void serve_page_request(WebKitURISchemeRequest* request);
// The address of a page path inside the bundle ("index.html" or "/index.html").
std::string page_url(std::string_view path);
// Keeps `view` on the app's own pages: other navigations are refused, web
// links the user followed open in the desktop's browser, no new views.
void guard_navigation(WebKitWebView* view);

// bridge.cpp: a new content manager with the bridge's scripts and its message
// handler, answering for the window `label` of `app`.
WebKitUserContentManager* bridge_content(App& app, const std::string& label);

}  // namespace sorvane::framework
