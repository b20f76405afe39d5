#include "pipeline/chat_apps.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/linux/open.hpp"
#include "shell/settings.hpp"

namespace sorvane::chat_apps {

namespace {

struct PageInfo {
  std::string_view name, origin, path;
};

constexpr std::string_view kProductSite = "https://sorvane.com";

constexpr std::array<PageInfo, 8> kPages{{
    {"claude_code", "https://code.claude.com", "/docs/en/setup"},
    {"codex_cli", "https://developers.openai.com", "/codex/cli"},
    {"anthropic_keys", "https://console.anthropic.com", "/settings/keys"},
    {"openai_keys", "https://platform.openai.com", "/api-keys"},
    {"gemini_keys", "https://aistudio.google.com", "/apikey"},
    {"openrouter_keys", "https://openrouter.ai", "/keys"},
    {"privacy", kProductSite, "/privacy"},
    {"support", kProductSite, "/support"},
}};

// The index of the name in `names`; throws nlohmann's errors for anything else.
template <std::size_t N>
std::size_t read_variant(const nlohmann::json& j, const std::array<std::string_view, N>& names) {
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(302, "invalid type: expected a string", &j);
  }
  const auto& s = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  throw nlohmann::json::other_error::create(501, "unknown variant `" + s + "`, expected one of " + expected, &j);
}

// The apps that can be opened, in the order they are offered.
constexpr std::array<ChatApp, 2> kOpenable{ChatApp::Teams, ChatApp::Slack};

std::array<std::string_view, 2> openable_names() {
  std::array<std::string_view, 2> out;
  for (std::size_t i = 0; i < kOpenable.size(); ++i) out[i] = context::name(kOpenable[i]);
  return out;
}

std::array<std::string_view, 8> page_names() {
  std::array<std::string_view, 8> out;
  for (std::size_t i = 0; i < kPages.size(); ++i) out[i] = kPages[i].name;
  return out;
}

}  // namespace

std::string_view scheme(ChatApp app) {
  switch (app) {
    case ChatApp::Teams: return "msteams";
    case ChatApp::Slack: return "slack";
    case ChatApp::Other: break;
  }
  return "";
}

std::string_view uri(ChatApp app) {
  switch (app) {
    case ChatApp::Teams: return "msteams:";
    case ChatApp::Slack: return "slack://open";
    case ChatApp::Other: break;
  }
  return "";
}

std::string_view name(HelpPage page) { return kPages[static_cast<std::size_t>(page)].name; }

std::string address(HelpPage page, lang::Lang language) {
  const auto& p = kPages[static_cast<std::size_t>(page)];
  std::string out = std::string(p.origin) + std::string(p.path);
  if (page == HelpPage::Privacy && language == lang::Lang::Ja) out += "?lang=ja";
  return out;
}

void from_json(const nlohmann::json& j, OpenableApp& app) { app.app = kOpenable[read_variant(j, openable_names())]; }
void to_json(nlohmann::json& j, HelpPage page) { j = std::string(name(page)); }
void from_json(const nlohmann::json& j, HelpPage& page) { page = static_cast<HelpPage>(read_variant(j, page_names())); }

std::expected<void, std::string> open_uri(std::string_view uri, lang::Lang language) {
  auto opened = platform::linux::desktop::open_uri(uri);
  if (opened) return {};
  return std::unexpected(
      fmt::format("{} ({})", lang::pick(language, "Không mở được", "開けません"), opened.error().text()));
}

Desktop system_desktop() {
  return Desktop{[](std::string_view s) { return platform::linux::desktop::protocol_registered(s); },
                 [](std::string_view uri, lang::Lang language) { return open_uri(uri, language); }};
}

std::vector<ChatApp> installed(const Desktop& desktop) {
  std::vector<ChatApp> out;
  for (ChatApp app : kOpenable) {
    if (desktop.protocol_registered(scheme(app))) out.push_back(app);
  }
  return out;
}

std::expected<void, std::string> open(ChatApp app, lang::Lang language, const Desktop& desktop) {
  if (scheme(app).empty() || !desktop.protocol_registered(scheme(app))) {
    return std::unexpected(
        std::string(lang::pick(language, "Chưa cài ứng dụng này trên máy", "このアプリはインストールされていません")));
  }
  return desktop.open_uri(uri(app), language);
}

std::expected<void, std::string> open_help(HelpPage page, lang::Lang language, const Desktop& desktop) {
  return desktop.open_uri(address(page, language), language);
}

std::expected<nlohmann::json, std::string> chat_apps_installed(const Desktop& desktop) {
  nlohmann::json list = nlohmann::json::array();
  for (ChatApp app : installed(desktop)) list.push_back(std::string(context::name(app)));
  return list;
}

std::expected<nlohmann::json, std::string> open_chat_app(const settings::SettingsStore& settings, ChatApp app,
                                                         const Desktop& desktop) {
  auto opened = open(app, settings.language(), desktop);
  if (!opened) return std::unexpected(opened.error());
  return nlohmann::json(nullptr);
}

std::expected<nlohmann::json, std::string> open_help_page(const settings::SettingsStore& settings, HelpPage page,
                                                          const Desktop& desktop) {
  auto opened = open_help(page, settings.language(), desktop);
  if (!opened) return std::unexpected(opened.error());
  return nlohmann::json(nullptr);
}

}  // namespace sorvane::chat_apps
