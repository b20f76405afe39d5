#pragma once
// The chat application and conversation read from the foreground window's
// program name and title.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::context {

enum class ChatApp : std::uint8_t { Slack, Teams, Other };

std::string_view name(ChatApp app);  // "slack", "teams", "other"
void to_json(nlohmann::json& j, ChatApp app);
void from_json(const nlohmann::json& j, ChatApp& app);

struct Context {
  ChatApp app = ChatApp::Other;
  std::string conversation;
  std::optional<std::string> workspace;
  std::optional<std::string> organisation;
  bool operator==(const Context&) const = default;
};

// Never fails; either text may be empty.
Context parse_title(std::string_view program, std::string_view title);

// The program name without a trailing ".exe" (any ASCII case); the rest keeps its case.
std::string exe_stem(std::string_view program);

// The active window as its program, the chat context read from its title, and
// its id (0 outside X11 or without an active window). Blocks on the X server.
struct Foreground {
  std::string program;
  Context context;
  std::uint32_t window = 0;
};
Foreground foreground();

}  // namespace sorvane::context
