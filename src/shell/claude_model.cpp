#include "shell/claude_model.hpp"

#include "framework/app.hpp"
#include "shell/settings.hpp"

namespace sorvane {

std::string claude_model(const settings::SettingsStore& store) {
  return store.field_text("model").value_or(kDefaultClaudeModel);
}

std::string claude_model(framework::App& app) { return claude_model(app.states().get<settings::SettingsStore>()); }

}  // namespace sorvane
