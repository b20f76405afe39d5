#include "platform/linux/open.hpp"

namespace sorvane::platform::linux::desktop {
namespace fs = std::filesystem;

std::expected<void, StartError> open_uri(std::string_view uri) {
  auto started = host_command("xdg-open").arg(std::string(uri)).spawn();
  if (started) return {};
  return std::unexpected(started.error());
}

bool protocol_registered(std::string_view scheme) {
  auto ran = host_command("xdg-mime")
                 .arg("query")
                 .arg("default")
                 .arg("x-scheme-handler/" + std::string(scheme))
                 .output();
  if (!ran || ran->status != 0) return false;
  return ran->out.find_first_not_of(" \t\n\f\r") != std::string::npos;
}

const std::vector<Terminal>& terminals() {
  static const std::vector<Terminal> list = {
      {"x-terminal-emulator", {"-e"}},
      {"ptyxis", {"--"}},
      {"gnome-terminal", {"--title", "{title}", "--"}},
      {"kgx", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"xterm", {"-T", "{title}", "-e"}},
  };
  return list;
}

std::expected<void, std::string> open_in_terminal(std::string_view title, const fs::path& program) {
  for (const auto& terminal : terminals()) {
    HostCommand cmd = host_command(terminal.program);
    for (auto a : terminal.args) cmd.arg(a == "{title}" ? std::string(title) : std::string(a));
    cmd.arg(program.string());
    auto started = cmd.spawn();
    if (started) return {};
    if (!started.error().not_found()) return std::unexpected(started.error().text());
  }
  return std::unexpected(std::string("no terminal found"));
}

}  // namespace sorvane::platform::linux::desktop
