#include "pipeline/context.hpp"

#include <glib.h>

#include <array>
#include <vector>

#include "platform/linux/x11_windows.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::context {

namespace {

using text::lower;

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

constexpr std::array<std::string_view, 8> kBrowsers{"brave",    "chrome",      "msedge",         "firefox",
                                                     "chromium", "firefox-bin", "microsoft-edge", "chromium-browser"};

const std::array<std::string_view, 7> kBrowserSuffixes{
    " - Google Chrome",
    " - Chromium",
    " - Microsoft\u200b Edge",
    " - Microsoft Edge",
    " - Brave",
    " \u2014 Mozilla Firefox",
    " - Mozilla Firefox",
};

Context slack_rules(std::string_view title) {
  Context c;
  c.app = ChatApp::Slack;
  if (ends_with(title, " - Slack")) title.remove_suffix(std::string_view(" - Slack").size());
  std::string_view rest = title;
  const std::size_t dash = title.rfind(" - ");
  if (dash != std::string_view::npos) {
    c.workspace = trimmed(title.substr(dash + 3));
    rest = title.substr(0, dash);
  }
  if (ends_with(rest, ")")) {
    const std::size_t paren = rest.rfind(" (");
    if (paren != std::string_view::npos) rest = rest.substr(0, paren);
  }
  c.conversation = trimmed(rest);
  return c;
}

Context teams_rules(std::string_view title) {
  Context c;
  c.app = ChatApp::Teams;
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t bar = title.find(" | ", start);
    parts.push_back(trimmed(title.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 3;
  }
  if (!parts.empty() && parts.back() == "Microsoft Teams") parts.pop_back();
  std::erase_if(parts, [](const std::string& p) { return p.find('@') != std::string::npos; });
  switch (parts.size()) {
    case 0: break;
    case 1: c.conversation = parts[0]; break;
    case 2: c.conversation = parts[1]; break;
    case 3:
      c.conversation = parts[1];
      c.organisation = parts[2];
      break;
    default:
      c.conversation = parts[2];
      c.workspace = parts[1];
      c.organisation = parts.back();
  }
  return c;
}

Context other_rules(std::string_view title) {
  Context c;
  c.conversation = trimmed(title);
  return c;
}

}  // namespace

std::string_view name(ChatApp app) {
  switch (app) {
    case ChatApp::Slack: return "slack";
    case ChatApp::Teams: return "teams";
    case ChatApp::Other: return "other";
  }
  return "other";
}

void to_json(nlohmann::json& j, ChatApp app) { j = std::string(name(app)); }

void from_json(const nlohmann::json& j, ChatApp& app) {
  if (!j.is_string()) throw nlohmann::json::type_error::create(302, "invalid type: expected a string", &j);
  const auto& s = j.get_ref<const std::string&>();
  for (ChatApp a : {ChatApp::Slack, ChatApp::Teams, ChatApp::Other}) {
    if (name(a) == s) {
      app = a;
      return;
    }
  }
  throw nlohmann::json::other_error::create(501, "unknown variant `" + s + "`, expected one of `slack`, `teams`, `other`",
                                            &j);
}

std::string exe_stem(std::string_view program) {
  if (program.size() >= 4) {
    const std::string_view tail = program.substr(program.size() - 4);
    if (g_ascii_strncasecmp(tail.data(), ".exe", 4) == 0) return std::string(program.substr(0, program.size() - 4));
  }
  return std::string(program);
}

Context parse_title(std::string_view program, std::string_view title) {
  std::string stem = lower(program);
  if (stem.size() >= 4 && stem.ends_with(".exe")) stem.resize(stem.size() - 4);

  for (std::string_view browser : kBrowsers) {
    if (stem != browser) continue;
    for (std::string_view suffix : kBrowserSuffixes) {
      if (ends_with(title, suffix)) {
        title.remove_suffix(suffix.size());
        break;
      }
    }
    if (ends_with(title, " - Slack")) return slack_rules(title);
    if (ends_with(title, "| Microsoft Teams")) return teams_rules(title);
    return other_rules(title);
  }
  if (stem == "slack") return slack_rules(title);
  if (stem == "ms-teams" || stem == "teams" || stem == "teams-for-linux") return teams_rules(title);
  return other_rules(title);
}

Foreground foreground() {
  auto w = platform::linux::desktop::foreground_window();
  return Foreground{w.program, parse_title(w.program, w.title), w.window};
}

}  // namespace sorvane::context
