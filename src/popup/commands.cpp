// The popup's action commands: copy, apply, retry, hide.
#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "platform/linux/capture.hpp"
#include "platform/linux/wayland.hpp"
#include "platform/linux/x11.hpp"
#include "popup/popup.hpp"

namespace sorvane::popup {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::popup"); }

std::expected<void, std::string> put_on_clipboard(const std::string& text) {
  auto done = platform::linux::x11::available() ? platform::linux::capture::set_text(text, false)
                                                 : platform::linux::wayland::set_clipboard(text);
  if (!done) return std::unexpected("clipboard: " + done.error());
  return {};
}

}  // namespace

void popup_hide(framework::App& app) {
  log()->info("popup hidden");
  if (framework::Window* w = app.window("popup")) {
    (void)framework::tasks::call_main([w] { w->hide(); });
  }
}

std::expected<void, std::string> popup_copy(framework::App& app, const std::string& text) {
  if (auto copied = put_on_clipboard(text); !copied) return copied;
  popup_hide(app);
  return {};
}

std::expected<void, std::string> popup_apply(framework::App& app, PopupState& state, const std::string& text,
                                             bool keep) {
  if (!platform::linux::x11::available()) {
    if (auto copied = put_on_clipboard(text); !copied) return copied;
  }
  popup_hide(app);
  const std::uint64_t target = state.with([](Inner& in) { return in.target; });
  framework::tasks::spawn_blocking([target, text, keep] {
    if (auto pasted = platform::linux::capture::paste_into(target, text, keep); !pasted) {
      log()->warn("could not paste: {}", pasted.error().text());
    }
  });
  return {};
}

void popup_retry(framework::App& app, PopupState& state) {
  const Action action = state.with([](Inner& in) { return in.action; });
  log()->info("reading the selection again for {}", debug_name(action));
  if (state.hooks().touch) state.hooks().touch();
  run(app, state, action, std::nullopt, std::nullopt);
}

}  // namespace sorvane::popup
