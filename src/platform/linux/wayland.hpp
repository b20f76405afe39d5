#pragma once
// Clipboard and activation services through the toolkit, for Wayland
// sessions: each hops onto the GTK main loop and waits for the answer with a
// time limit. A late answer is dropped.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace sorvane::framework {
class Window;
}

namespace sorvane::platform::linux::wayland {

// The primary selection's text; none when there is none or the main loop did
// not answer within `limit`. Never call it on the main thread.
std::optional<std::string> primary_text(std::chrono::milliseconds limit);

// Puts the text on the clipboard; "the clipboard did not answer" after 2 s.
std::expected<void, std::string> set_clipboard(const std::string& text);

// Hands an XDG activation token to GDK for the next presentation of a window.
std::expected<void, std::string> set_activation_token(framework::Window& window, const std::string& token);

}  // namespace sorvane::platform::linux::wayland
