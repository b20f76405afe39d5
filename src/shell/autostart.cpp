#include "shell/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/app.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "framework/identity.hpp"
#include "shell/package.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::autostart {

namespace setting_keys = settings::keys;
namespace fs = std::filesystem;
namespace {

auto log() { return framework::logging::logger("sorvane_lib"); }

constexpr mode_t kAutostartDirMode = 0755;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// Whether `path` equals `dir` or lies below it, comparing whole components.
bool inside(const fs::path& path, const fs::path& dir) {
  const fs::path p = path.lexically_normal(), d = dir.lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di) {
    if (di->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *di) return false;
    ++pi;
  }
  return true;
}

fs::path config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v == '/') return v;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return {};
}

// Quoting of one argument inside an Exec value: within double quotes,
// '"', '`', '$' and '\' take a backslash.
std::string quote_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) return true;
  }
  return false;
}

std::optional<bool> wanted_of(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(setting_keys::kAutostart);
  if (it == settings.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

Outcome packaged_apply(bool on) {
  auto state = package::set_startup(on);
  if (!state) {
    log()->warn("could not change the startup task: {}", state.error());
    return Outcome::None;
  }
  return *state == package::StartupState::Enabled ? Outcome::On : Outcome::Off;
}

}  // namespace

std::string exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    line += needs_quotes(argv[i]) ? quote_arg(argv[i]) : argv[i];
  }
  // Field codes: a literal '%' is written twice.
  std::string fields;
  for (char c : line) {
    fields += c;
    if (c == '%') fields += '%';
  }
  // The value of a desktop entry key escapes '\' and control characters once more.
  std::string value;
  for (char c : fields) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Launcher::Launcher(fs::path entry_file, std::string name, fs::path exe, std::vector<std::string> args)
    : entry_file_(std::move(entry_file)), name_(std::move(name)), exe_(std::move(exe)), args_(std::move(args)) {}

Launcher Launcher::for_current_process(const std::string& name, std::vector<std::string> args) {
  fs::path exe;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    exe = appimage;
  } else if (auto found = current_exe()) {
    exe = *found;
  }
  return Launcher(config_home() / setting_keys::kAutostart / (name + ".desktop"), name, std::move(exe), std::move(args));
}

std::string Launcher::entry_text() const {
  std::vector<std::string> argv{exe_.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name_ + "\n"
         "Comment=" + name_ + " startup script\n"
         "Exec=" + exec_line(argv) + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

std::expected<void, std::string> Launcher::enable() const {
  if (exe_.empty()) return std::unexpected(std::string("the executable could not be found"));
  // The autostart folder is shared with the desktop's other programs: 0755
  // whatever the umask, and never writable by others (anything in it runs
  // when the user logs in).
  if (auto made = framework::files::dir_with_mode(entry_file_.parent_path(), kAutostartDirMode); !made) {
    return std::unexpected(made.error());
  }
  return framework::files::write_whole(entry_file_, entry_text());
}

std::expected<void, std::string> Launcher::disable() const {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::expected<bool, std::string> Launcher::is_enabled() const {
  std::error_code ec;
  const bool exists = fs::exists(entry_file_, ec);
  if (ec) return std::unexpected(ec.message());
  return exists;
}

bool is_project_build(const fs::path& path) {
#ifdef SORVANE_BUILD_DIR
  if (path.is_absolute() && inside(path, fs::path(SORVANE_BUILD_DIR))) return true;
#endif
  fs::path current = path;
  while (true) {
    const std::string name = current.filename().string();
    if (starts_with_ci(name, "build")) {
      std::error_code ec;
      if (fs::is_regular_file(current.parent_path() / "CMakeLists.txt", ec)) return true;
    }
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) return false;
    current = std::move(parent);
  }
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

Outcome apply_autostart(const Launcher& launcher, const Json& settings, const std::optional<fs::path>& exe) {
  const std::optional<bool> wanted = wanted_of(settings);
  if (package::is_packaged()) return packaged_apply(wanted != false);

  if (exe && is_project_build(*exe)) {
    log()->debug("autostart left alone: a build run from a project folder");
    return Outcome::None;
  }
  if (wanted != false) {
    if (auto r = launcher.enable(); !r) {
      log()->warn("could not change autostart: {}", r.error());
      return Outcome::None;
    }
    return Outcome::On;
  }
  auto enabled = launcher.is_enabled();
  if (!enabled || !*enabled) return Outcome::Off;
  if (auto r = launcher.disable(); !r) {
    log()->warn("could not change autostart: {}", r.error());
    return Outcome::None;
  }
  return Outcome::Off;
}

Outcome apply_autostart(framework::App& app, const Json& settings) {
  if (auto registered = app.states().try_get<Launcher>()) {
    return apply_autostart(*registered, settings, current_exe());
  }
  return apply_autostart(Launcher::for_current_process(identity::name(), {"--background"}), settings, current_exe());
}

void sync_startup_task(framework::App& app) {
  auto& store = app.states().get<settings::SettingsStore>();
  auto state = package::startup_state();
  if (!state) {
    log()->warn("could not read the startup task: {}", state.error());
    return;
  }
  bool on = false;
  switch (*state) {
    case package::StartupState::Enabled: on = true; break;
    case package::StartupState::Disabled: on = apply_autostart(app, store.get()) == Outcome::On; break;
    default: on = false;
  }
  if (on == store.field_bool(setting_keys::kAutostart).value_or(true)) return;
  auto saved = store.set_field(setting_keys::kAutostart, on);
  if (!saved) {
    log()->warn("could not save autostart: {}", saved.error());
    return;
  }
  settings::broadcast(app, *saved, "");
}

}  // namespace sorvane::autostart
