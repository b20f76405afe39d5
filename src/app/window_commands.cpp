// The commands of the quick bar and the popup.
#include "app/command_tables.hpp"

#include <cmath>

#include "popup/popup.hpp"
#include "quickbar/quickbar.hpp"

namespace sorvane::app {

std::vector<Command> window_commands() {
  using enum RunsOn;
  return {
      {"running_apps", Task,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         Json list = Json::array();
         for (const auto& shown : quickbar::running_apps(state)) list.push_back(shown.to_json());
         return list;
       },
       true},
      {"quickbar_action", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         TAKE_STATE(popup_state, popup::PopupState, "state");
         TAKE(action, c.arg<std::string>("action"));
         quickbar::quickbar_action(c.app(), state, popup_state, action);
         return nullptr;
       }},
      {"quickbar_hide", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         quickbar::hide(c.app(), state);
         return nullptr;
       }},
      {"quickbar_fit", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         for (auto [key, value] : {std::pair{"width", width}, std::pair{"height", height}}) {
           if (!std::isfinite(value) || value < 0) {
             return std::unexpected(
                 framework::invalid_args_text(key, c.command(), "expected a finite number of at least 0"));
           }
         }
         return plain(quickbar::quickbar_fit(c.app(), state, width, height));
       }},
      {"popup_user_change", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_user_change(state);
         return nullptr;
       }},
      {"popup_geometry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         return popup::popup_geometry(state).to_json();
       }},
      {"popup_reset_geometry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_reset_geometry(state);
         return nullptr;
       }},
      {"popup_fit", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         TAKE(height, c.arg<double>("height"));
         if (!std::isfinite(height)) {
           return std::unexpected(framework::invalid_args_text("height", c.command(), "expected a finite number"));
         }
         return plain(popup::popup_fit(c.app(), state, height));
       }},
      {"popup_copy", Main,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         return plain(popup::popup_copy(c.app(), text));
       }},
      {"popup_apply", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         TAKE(text, c.arg<std::string>("text"));
         TAKE(keep, c.opt<bool>("keep"));
         return plain(popup::popup_apply(c.app(), state, text, keep.value_or(false)));
       }},
      {"popup_retry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_retry(c.app(), state);
         return nullptr;
       }},
      {"popup_hide", Main,
       [](Call& c) -> Result {
         popup::popup_hide(c.app());
         return nullptr;
       }},
  };
}

}  // namespace sorvane::app
