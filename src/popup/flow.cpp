// A popup run: from an action to the payload of the popup, on the blocking pool.
#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "framework/tasks.hpp"
#include "history/history.hpp"
#include "platform/linux/capture.hpp"
#include "platform/linux/portal.hpp"
#include "platform/linux/wayland.hpp"
#include "platform/linux/window.hpp"
#include "platform/linux/x11.hpp"
#include "popup/popup.hpp"
#include "popup/route.hpp"
#include "shell/settings.hpp"
#include "text/utf8.hpp"

namespace sorvane::popup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace capture = platform::linux::capture;

auto log() { return framework::logging::logger("sorvane_lib::popup"); }

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string_view app_debug_name(context::ChatApp app) {
  switch (app) {
    case context::ChatApp::Slack: return "Slack";
    case context::ChatApp::Teams: return "Teams";
    case context::ChatApp::Other: return "Other";
  }
  return "Other";
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

void run_now(framework::App& app, PopupState& state, Action action, std::optional<Target> target,
             std::optional<Span> span) {
  // 1. The window the text is in.
  Target where;
  if (target) {
    capture::bring_to_front(target->window);
    where = std::move(*target);
  } else {
    auto fg = context::foreground();
    where = Target{std::move(fg.context), std::move(fg.program), fg.window};
  }
  log()->info("{} in {} ({})", debug_name(action), where.program, app_debug_name(where.context.app));
  if (!where.program.empty() && equal_ignoring_ascii_case(where.program, own_exe_name())) return;
  auto& settings = app.states().get<settings::SettingsStore>();
  if (settings.is_blocked(where.program)) {
    log()->info("{} is blocked in the settings", where.program);
    return;
  }
  const std::optional<std::string> token = state.with([&](Inner& in) {
    in.action = action;
    return std::exchange(in.token, std::nullopt);
  });

  // 2. The capture.
  std::string text;
  std::optional<std::string> error;
  std::optional<bool> in_message_box;
  if (platform::linux::x11::available()) {
    const auto probe_start = Clock::now();
    // This platform cannot tell where the keyboard focus is, nor where the text lies.
    auto captured = capture::copy_selection(
        [&] { log()->info("focus editable: None ({} ms)", ms_since(probe_start)); }, where.program);
    if (!captured) {
      log()->warn("capture failed: {}", captured.error().text());
      error = std::string(kClipboard);
    } else if (!*captured) {
      error = std::string(kNoSelection);
    } else {
      text = std::move(**captured);
    }
    if (!span) log()->info("text span None after {} ms", ms_since(probe_start));
  } else {
    auto [read, read_error] = read_with_focus(app, token);
    text = std::move(read);
    error = std::move(read_error);
  }
  log()->info("captured {} chars, error: {}", text::char_count(text),
              error ? "Some(\"" + *error + "\")" : std::string("None"));

  // 3. Direction, conversation and thread.
  const lang::Lang language = settings.language();
  const auto [direction, origin] = route(action, text, language, in_message_box);
  OpenPayload payload;
  payload.direction = direction;
  payload.origin = origin;
  payload.in_message_box = in_message_box;
  payload.app = where.context.app;
  payload.conversation = where.context.conversation;
  payload.workspace = where.context.workspace;
  std::optional<HeldPlace> place;
  if (!error) {
    auto& history = app.states().get<history::History>();
    const std::uint64_t generation = history.generation();
    if (auto filed = detect_thread(history, where.context, text, language)) {
      place = HeldPlace{0, where.context, text, language, filed->first, filed->first, generation, false, {}, filed->second};
      if (filed->second) place->threads.insert(*filed->second);
      payload.conversation_id = filed->first;
      payload.thread_id = filed->second;
      if (auto row = history.conversation(filed->first); row && *row) {
        payload.keigo = (*row)->keigo;
        if (auto source = source_of(direction)) {
          if (auto it = (*row)->targets.find(*source); it != (*row)->targets.end()) payload.target = it->second;
        }
      }
    }
  }
  payload.reading_only = action == Action::Reading && has_japanese(text);
  payload.id = state.with([&](Inner& in) {
    in.target = where.window;
    in.place = std::move(place);
    if (in.place) in.place->capture = in.counter + 1;
    return ++in.counter;
  });
  payload.can_paste = platform::linux::x11::available() || platform::linux::portal::token().has_value();
  payload.text = std::move(text);
  payload.error = std::move(error);

  // 4. The popup.
  if (auto shown = show(app, state, std::move(payload), span); !shown) {
    log()->warn("could not show the popup: {}", shown.error());
  }
}

}  // namespace

std::string own_exe_name() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return text::sanitize_utf8(exe.filename().string());
}

void on_hotkey(framework::App& app, PopupState& state, Action action, std::optional<std::string> token) {
  if (action != Action::Reading && state.hooks().prewarm) state.hooks().prewarm();
  state.with([&](Inner& in) { in.token = std::move(token); });
  if (state.hooks().touch) state.hooks().touch();
  run(app, state, action, std::nullopt, std::nullopt);
}

void run(framework::App& app, PopupState& state, Action action, std::optional<Target> target,
         std::optional<Span> span) {
  // A hotkey whose handler was held until the program quit (a read of the keys) opens nothing.
  if (framework::quit::requested()) {
    log()->info("quit: no popup opens any more");
    return;
  }
  framework::tasks::spawn_blocking([&app, &state, action, target = std::move(target), span]() mutable {
    run_now(app, state, action, std::move(target), span);
  });
}

std::pair<std::string, std::optional<std::string>> read_with_focus(framework::App& app,
                                                                   const std::optional<std::string>& token) {
  framework::Window* w = app.window("popup");
  if (!w) return {"", std::string(kClipboard)};
  app.emit_to("popup", "popup:reading", nullptr);
  if (auto presented = platform::linux::window::present(*w, token); !presented) {
    log()->warn("could not show the popup: {}", presented.error());
  }
  const auto start = Clock::now();
  for (;;) {
    const bool focused = framework::tasks::call_main([w] { return w->is_focused(); }).value_or(false);
    if (focused) {
      log()->info("popup has the keyboard after {} ms", ms_since(start));
      auto text = platform::linux::wayland::primary_text(450ms);
      if (text && !blank(*text)) return {std::move(*text), std::nullopt};
      return {"", std::string(kNoSelection)};
    }
    if (Clock::now() - start > 800ms) {
      log()->info("the popup did not get the keyboard (activation token: {})", token.has_value());
      return {"", std::string(kFocus)};
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace sorvane::popup
