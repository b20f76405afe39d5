#pragma once
// Requests of the desktop portal: each call carries a fresh handle token, the
// Response signal on the request path derived from it is subscribed to before
// the call, and the caller waits for it on a private main context. Every call
// and wait gives up at once when the program quits (framework/quit.hpp), as
// when its `cancel` fires.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace sorvane::platform::linux::portal_request {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A new token, unique in this process and valid as an object path element.
std::string fresh_token();

// The request object the portal will use for `token` on `conn`.
std::string request_path(GDBusConnection* conn, const std::string& token);

struct Response {
  std::uint32_t code = 2;  // 0 success, 1 cancelled by the user, 2 other
  Variant results;         // a{sv}
};

// Calls `method` of `interface`; `params` must hold `token` as "handle_token"
// in its options. Waits for the Response without a time limit, or until
// `cancel` fires ("cancelled by the program").
std::expected<Response, std::string> call(GDBusConnection* conn, const char* interface, const char* method,
                                          GVariant* params, const std::string& token, GCancellable* cancel = nullptr);

// A plain method call and its reply, or the client's error text.
std::expected<Variant, std::string> call_plain(GDBusConnection* conn, const char* object, const char* interface,
                                               const char* method, GVariant* params, GCancellable* cancel = nullptr);

// Text of a failed response code: 1 "cancelled", other "the portal ended the request".
std::string code_text(std::uint32_t code);

// `Close` of a session, the reply waited for and ignored.
void close_session(GDBusConnection* conn, const std::string& session);

}  // namespace sorvane::platform::linux::portal_request
