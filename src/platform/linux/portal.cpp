#include "platform/linux/portal.hpp"

#include <fstream>
#include <mutex>

#include "framework/app.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "platform/linux/x11.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::portal {
namespace {

struct AppInfo {
  std::string identifier;
  std::filesystem::path token_path;
};

std::once_flag init_once;
std::optional<AppInfo> app_info;  // written once under init_once
std::mutex info_mutex;

std::optional<AppInfo> info() {
  std::lock_guard lock(info_mutex);
  return app_info;
}

}  // namespace

void init(framework::App& app) {
  std::call_once(init_once, [&app] {
    auto dir = framework::paths::config_dir(app.identifier());
    std::lock_guard lock(info_mutex);
    app_info = AppInfo{app.identifier(), dir ? *dir / "remote-desktop-token" : "remote-desktop-token"};
  });
}

std::optional<std::filesystem::path> token_path() {
  auto i = info();
  if (!i) return std::nullopt;
  return i->token_path;
}

std::optional<std::string> token() {
  auto path = token_path();
  if (!path) return std::nullopt;
  auto content = framework::files::read_all(*path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto trimmed = text::trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void save_token(const std::string& value) {
  auto path = token_path();
  if (!path) return;
  // The token lets this program press keys in other windows: owner-only, written whole.
  auto written = framework::files::private_dir(path->parent_path());
  if (written) written = framework::files::write_whole(*path, value);
  if (!written) {
    framework::logging::logger("sorvane_lib::platform::linux::portal")
        ->warn("could not keep the remote desktop token: {}", written.error());
  }
}

bool paste_allowed() { return x11::available() || token().has_value(); }

void paste_forget() {
  if (auto path = token_path()) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

}  // namespace sorvane::platform::linux::portal

namespace sorvane::platform::linux::portal {

std::expected<void, std::string> press_paste() { return std::unexpected(std::string("unavailable")); }

}  // namespace sorvane::platform::linux::portal
