#pragma once
// Taking the selected text from another application and giving an answer back
// to it, on X11: Ctrl+C through XTEST and a watch on the clipboard's owner;
// the answer put on the clipboard and pasted with Ctrl+V. The user's clipboard
// is saved before and put back after. Everything here blocks its thread and
// runs off the toolkit's main thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/clipboard.hpp"
#include "platform/linux/x11.hpp"

namespace sorvane::platform::linux::capture {

struct CaptureError {
  std::string message;
  // "clipboard: {message}"
  std::string text() const { return "clipboard: " + message; }
};

// The process-wide clipboard facility behind its lock; nullptr when it could
// not be started (it is not tried again).
struct ClipboardHandle {
  std::mutex mutex;
  std::unique_ptr<clipboard::Clipboard> facility;
};
ClipboardHandle* clipboard();

// Terminal emulators, where Ctrl+C would interrupt the running program: their
// selection is read from PRIMARY instead.
bool is_terminal(std::string_view program);

// Copies the selection of the application in front: waits for the user's
// modifiers, calls `before` once, saves the clipboard, presses Ctrl+C (twice
// when the first gives nothing) and puts the clipboard back. None when no
// text was selected.
std::expected<std::optional<std::string>, CaptureError> copy_selection(const std::function<void()>& before,
                                                                      std::string_view program = {});

// One Ctrl+C and the wait for a new clipboard owner. An error when no key
// could be pressed.
std::expected<std::optional<std::string>, CaptureError> copy_once(x11::X& x, std::chrono::milliseconds wait);

// What the clipboard held before the program touched it: every offered target.
class Snapshot {
 public:
  static Snapshot take();
  // Puts the contents back (kept out of clipboard history); an empty
  // clipboard is cleared, an unreadable one is left alone.
  void restore() &&;
  bool empty() const { return kind_ == Kind::Empty; }
  const clipboard::Contents& contents() const { return contents_; }

 private:
  enum class Kind { Contents, Empty, Unreadable };
  Kind kind_ = Kind::Unreadable;
  clipboard::Contents contents_;
};

// Puts a text on the clipboard; "no clipboard" or the facility's error.
std::expected<void, std::string> set_text(const std::string& text, bool exclude_from_history);

// Pastes `text` into `window` (0: whatever has the focus). Unless `keep`, the
// earlier clipboard comes back once the window has fetched the answer.
std::expected<void, CaptureError> paste_into(std::uint64_t window, const std::string& text, bool keep);

// Activates `window` unless it is already active.
void bring_to_front(std::uint64_t window);

// The command body: puts the text on the clipboard of the session.
std::expected<void, std::string> clipboard_write(const std::string& text);

}  // namespace sorvane::platform::linux::capture
