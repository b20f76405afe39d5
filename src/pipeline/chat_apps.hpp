#pragma once
// The chat programs the user can be sent to, and the fixed help pages.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/lang.hpp"
#include "pipeline/context.hpp"

namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::chat_apps {

// Teams and Slack can be opened; ChatApp::Other has no program to open.
using context::ChatApp;

// The app argument of the open command: "teams" or "slack" (not "other").
struct OpenableApp {
  ChatApp app = ChatApp::Teams;
};
void from_json(const nlohmann::json& j, OpenableApp& app);

enum class HelpPage : std::uint8_t {
  ClaudeCode,
  CodexCli,
  AnthropicKeys,
  OpenaiKeys,
  GeminiKeys,
  OpenrouterKeys,
  Privacy,
  Support,
};

std::string_view scheme(ChatApp app);    // "msteams", "slack"; empty for Other
std::string_view uri(ChatApp app);       // "msteams:", "slack://open"; empty for Other
std::string_view name(HelpPage page);    // "claude_code", ...
// The page's address; the privacy page asks for Japanese when the interface is Japanese.
std::string address(HelpPage page, lang::Lang language);

void to_json(nlohmann::json& j, HelpPage page);
void from_json(const nlohmann::json& j, HelpPage& page);

// The two desktop services used here.
struct Desktop {
  // True when the URI scheme has a default handler.
  std::function<bool(std::string_view scheme)> protocol_registered;
  // Opens the URI with the user's handler; the error text is in the interface language.
  std::function<std::expected<void, std::string>(std::string_view uri, lang::Lang language)> open_uri;
};

// The desktop services of the platform layer.
Desktop system_desktop();

// Opens the URI with the user's handler; the error is "<reason> (<system text>)"
// in the interface language.
std::expected<void, std::string> open_uri(std::string_view uri, lang::Lang language);

std::vector<ChatApp> installed(const Desktop& desktop);
std::expected<void, std::string> open(ChatApp app, lang::Lang language, const Desktop& desktop);
std::expected<void, std::string> open_help(HelpPage page, lang::Lang language, const Desktop& desktop);

// Command bodies.
std::expected<nlohmann::json, std::string> chat_apps_installed(const Desktop& desktop = system_desktop());
std::expected<nlohmann::json, std::string> open_chat_app(const settings::SettingsStore& settings, ChatApp app,
                                                         const Desktop& desktop = system_desktop());
std::expected<nlohmann::json, std::string> open_help_page(const settings::SettingsStore& settings, HelpPage page,
                                                          const Desktop& desktop = system_desktop());

}  // namespace sorvane::chat_apps
