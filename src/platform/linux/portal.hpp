#pragma once
// The remote-desktop portal: the remembered paste permission (its restore
// token in "remote-desktop-token"), the session opening, and Ctrl+V pressed
// through it on Wayland. Every call blocks the calling thread (a task or
// blocking-pool thread, never the main loop) and waits on a private main context.
#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvane::framework {
class App;
}

namespace sorvane::platform::linux::portal {

// Remembers the identifier and the token file "remote-desktop-token" in the
// configuration directory; later calls change nothing.
void init(framework::App& app);

// The token file, once `init` ran and when there is a configuration folder.
std::optional<std::filesystem::path> token_path();

// The stored restore token, trimmed; none when missing, empty, not UTF-8, not
// a regular file (links are not followed) or larger than 64 KiB.
std::optional<std::string> token();

// Replaces the stored token (0600, through a temporary file and a rename);
// false, logged, when it could not be kept.
bool save_token(const std::string& value);

// The one registration of the application with the portal's host registry
// (skipped in a sandbox); later calls do nothing.
void register_app();

// An open remote-desktop session; closed by its owner.
struct Session {
  GDBusConnection* conn = nullptr;
  std::string handle;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
  // `Close`, the reply waited for and ignored.
  void close();
};

// Opens a keyboard-only session that persists until revoked, offering
// `restore`. Errors: "unavailable", "cancelled", "keyboard", "not_remembered"
// or the portal client's text. The new token is stored; when it cannot be and
// `must_keep`, the session is closed and the error is "not_remembered".
std::expected<std::unique_ptr<Session>, std::string> start(const std::optional<std::string>& restore,
                                                           bool must_keep);

// Command bodies.
bool paste_allowed();
void paste_forget();
// Asks for the permission (at once successful on X11).
std::expected<void, std::string> allow_paste();

// Presses Ctrl+V through the portal with the stored permission; "not allowed"
// without one. A failed key still releases the keys already pressed.
std::expected<void, std::string> press_paste();

}  // namespace sorvane::platform::linux::portal
