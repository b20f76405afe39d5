#include "shell/claude_model.hpp"

#include "framework/app.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane {

namespace setting_keys = settings::keys;

std::string claude_model(const settings::SettingsStore& store) {
  return store.field_text(setting_keys::kClaudeModel).value_or(setting_keys::kDefaultClaudeModel);
}

std::string claude_model(framework::App& app) { return claude_model(app.states().get<settings::SettingsStore>()); }

}  // namespace sorvane
