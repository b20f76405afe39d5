#pragma once
// The popup: the run from an action to the popup's payload, the popup window
// with its placement and the user's own geometry, and the popup's commands.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "framework/geometry.hpp"
#include "pipeline/translate.hpp"
#include "popup/placement.hpp"
#include "popup/values.hpp"

namespace sorvane::framework {
class App;
class Window;
}  // namespace sorvane::framework

namespace sorvane::popup {

// What the popup reaches of other parts of the program; each does nothing when unset.
struct Hooks {
  std::function<void()> prewarm;  // opens the first AI route's connection
  std::function<void()> touch;    // marks the current minute as active
};

struct Placement {
  placement::Anchor anchor;
  placement::Rect area;
  double scale = 1;
  double x = 0;
  double width = 0;
};

// The popup's place in the history: the conversation its page was given at
// the capture, and the one that stands for it once the history has been
// wiped or restored, found again as a new capture would find it.
struct HeldPlace {
  std::uint64_t capture = 0;  // the payload's id
  context::Context context;
  std::string text;
  lang::Lang language = lang::Lang::Vi;
  std::int64_t given = 0;         // the conversation id the page holds
  std::int64_t conversation = 0;  // the conversation its answers are filed under now
  std::uint64_t generation = 0;   // the history's generation of `conversation` and `threads`
  bool retaken = false;           // the history was replaced since the capture
  // The threads the page may hold that stand in `generation`: after a
  // replacement only those its answers were filed in since, and the guess.
  std::set<std::int64_t> threads;
  std::optional<std::int64_t> guess;
};

struct Inner {
  double user_width = 440;
  bool user_width_set = false;
  std::optional<double> user_height;
  std::optional<std::pair<double, double>> user_position;
  std::optional<Placement> placement;
  // The rectangle last asked of the window by show() or a fit; a fit to the
  // same rectangle leaves the window alone.
  std::optional<placement::Rect> applied;
  std::chrono::steady_clock::time_point grace_until = std::chrono::steady_clock::now();
  bool user_changing = false;
  Action action = Action::Auto;
  std::optional<std::string> token;
  std::uint64_t target = 0;
  std::uint64_t counter = 1;
  std::optional<HeldPlace> place;
};

// The application-wide state of the popup.
class PopupState {
 public:
  explicit PopupState(Hooks hooks = {}) : hooks_(std::move(hooks)) {}
  // Runs `fn` with the fields under the lock.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(inner_);
  }
  const Hooks& hooks() const { return hooks_; }

 private:
  std::mutex mutex_;
  Inner inner_;
  Hooks hooks_;
};

struct GeometryInfo {
  bool customized = false;
  bool user_height = false;
  nlohmann::ordered_json to_json() const { return {{"customized", customized}, {"userHeight", user_height}}; }
};

// ---- window
// Makes the hidden popup window and installs its move and resize handler.
std::expected<framework::Window*, std::string> create(framework::App& app, PopupState& state);
// Sizes and places the popup beside the span (or the reference point), sends
// the payload to its page and shows it.
std::expected<void, std::string> show(framework::App& app, PopupState& state, OpenPayload payload,
                                      std::optional<Span> span);
// The window's move or resize, learnt as the user's geometry while the page
// announced a change and outside the grace period.
void on_geometry(PopupState& state, const framework::GeometryEvent& event, double scale);

// ---- flow
void on_hotkey(framework::App& app, PopupState& state, Action action, std::optional<std::string> token);
struct Target {
  context::Context context;
  std::string program;
  std::uint64_t window = 0;
};
void run(framework::App& app, PopupState& state, Action action, std::optional<Target> target,
         std::optional<Span> span);
std::pair<std::string, std::optional<std::string>> read_with_focus(framework::App& app,
                                                                   const std::optional<std::string>& token);
std::string own_exe_name();

// The rectangle a fit to the page's height (logical px) asks of the window,
// with the one it had; nothing when the window keeps its geometry (not placed
// yet, a height the user gave, or that very rectangle already asked).
struct FitChange {
  placement::Rect rect;
  std::optional<placement::Rect> previous;
};
std::optional<FitChange> fit_change(PopupState& state, double height);

// ---- the place in the history
// The conversation and thread to use for the page's ids now (see
// translate::Placing): those of the popup's capture, taken again when the
// history has been wiped or restored since; ids the popup does not hold are
// taken as they are, with the current generation. A capture the popup no
// longer holds has no place.
translate::Place place(PopupState& state, history::History& history, std::optional<std::int64_t> conversation,
                       std::optional<std::int64_t> thread, std::uint64_t capture);
// An answer of `place` was filed in `thread`: a thread the page holds from now on.
void filed_in(PopupState& state, const translate::Place& place, std::int64_t thread);
// Both, for the translate command.
translate::Placing placing(PopupState& state, history::History& history);

// ---- commands (main thread)
std::expected<void, std::string> popup_fit(framework::App& app, PopupState& state, double height);
GeometryInfo popup_geometry(PopupState& state);
void popup_user_change(PopupState& state);
void popup_reset_geometry(PopupState& state);
std::expected<void, std::string> popup_copy(framework::App& app, const std::string& text);
std::expected<void, std::string> popup_apply(framework::App& app, PopupState& state, const std::string& text,
                                             bool keep);
void popup_retry(framework::App& app, PopupState& state);
void popup_hide(framework::App& app);

}  // namespace sorvane::popup
