#pragma once
// The remembered permission of the remote-desktop portal that pastes on Wayland.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvane::framework {
class App;
}

namespace sorvane::platform::linux::portal {

// Remembers the identifier and the token file "remote-desktop-token" in the
// configuration directory; later calls change nothing.
void init(framework::App& app);

// The token file, once `init` ran.
std::optional<std::filesystem::path> token_path();

// The stored restore token, trimmed; none when missing, empty or not UTF-8.
std::optional<std::string> token();

// Replaces the stored token; a failure is logged.
void save_token(const std::string& value);

// Command bodies.
bool paste_allowed();
void paste_forget();

}  // namespace sorvane::platform::linux::portal

namespace sorvane::platform::linux::portal {

// Presses Ctrl+V through the remote-desktop portal, blocking the calling
// thread until it is done; an error text ("unavailable", "cancelled", ...).
// This build has no remote-desktop session yet and answers "unavailable".
std::expected<void, std::string> press_paste();

}  // namespace sorvane::platform::linux::portal
