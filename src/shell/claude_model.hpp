#pragma once
// The Claude tool's model from the settings.
#include <string>

namespace sorvane::framework {
class App;
}
namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane {

// The text of the settings key "model", or "sonnet" when it is absent or not a text.
std::string claude_model(const settings::SettingsStore& store);

// The same, through the registered settings store (which must be registered).
std::string claude_model(framework::App& app);

}  // namespace sorvane
