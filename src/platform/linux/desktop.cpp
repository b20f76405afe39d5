#include "platform/linux/desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace sorvane::platform::linux::desktop {
namespace fs = std::filesystem;
namespace {

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::desktop"); }

std::optional<std::string> env_value(const std::vector<std::pair<std::string, std::string>>& env,
                                     std::string_view name) {
  for (const auto& [k, v] : env) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> child_env(const std::vector<EnvChange>& changes) {
  auto env = current_env();
  for (const auto& change : changes) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == change.name; });
    if (change.value) env.emplace_back(change.name, *change.value);
  }
  return env;
}

// The program's path, looked up in the child's PATH when it is a bare name.
std::expected<std::string, int> resolve(const fs::path& program,
                                        const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string name = program.string();
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const std::string path = env_value(env, "PATH").value_or("/bin:/usr/bin");
  bool denied = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    start = end + 1;
  }
  return std::unexpected(denied ? EACCES : ENOENT);
}

// Starts the command; a descriptor of -1 leaves that standard stream inherited.
std::expected<pid_t, StartError> start(const HostCommand& cmd, int in_fd, int out_fd, int err_fd) {
  const auto env = child_env(cmd.env_changes());
  auto resolved = resolve(cmd.program(), env);
  if (!resolved) return std::unexpected(StartError{resolved.error()});

  std::vector<std::string> argv_store{cmd.program().string()};
  argv_store.insert(argv_store.end(), cmd.args().begin(), cmd.args().end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and the default SIGPIPE, which this process ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(StartError{rc});
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool inside_dir(std::string_view entry, std::string_view dir) {
  if (!entry.starts_with(dir)) return false;
  return entry.size() == dir.size() || entry[dir.size()] == '/' || dir.back() == '/';
}

// ------------------------------------------------------------------ X11

// A private connection to the X server, closed when dropped. Errors (a
// window that vanished, a missing property) come back as empty values.
class X {
 public:
  static std::unique_ptr<X> connect() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c) return nullptr;
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    return std::unique_ptr<X>(new X(c, it.data->root));
  }
  ~X() { xcb_disconnect(c_); }
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  xcb_window_t root() const { return root_; }

  std::optional<xcb_atom_t> atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, &error);
    std::free(error);
    if (!reply) return std::nullopt;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    atoms_[name] = a;
    return a;
  }

  std::vector<uint32_t> values(xcb_window_t window, const std::string& property, const std::string& type,
                               uint32_t max_count) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* reply = get(window, property, type, max_count);
    if (!reply) return out;
    if (reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      const int count = xcb_get_property_value_length(reply) / 4;
      out.assign(data, data + count);
    }
    std::free(reply);
    return out;
  }

  std::optional<std::string> text(xcb_window_t window, const std::string& property, const std::string& type) {
    xcb_get_property_reply_t* reply = get(window, property, type, 1024);
    if (!reply) return std::nullopt;
    const int length = xcb_get_property_value_length(reply);
    std::string raw(static_cast<const char*>(xcb_get_property_value(reply)), length > 0 ? length : 0);
    std::free(reply);
    if (raw.empty()) return std::nullopt;
    return text::sanitize_utf8(raw);
  }

  // The program name of the window's process (from "_NET_WM_PID").
  std::optional<std::string> program(xcb_window_t window) {
    auto pid = values(window, "_NET_WM_PID", "CARDINAL", 1);
    if (pid.empty() || pid[0] == 0) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid[0]);
    std::error_code ec;
    const fs::path exe = fs::read_symlink(proc + "/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    auto comm = framework::files::read_all(proc + "/comm");
    if (!comm) return std::nullopt;
    return std::string(text::trim(text::sanitize_utf8(*comm)));
  }

 private:
  X(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}

  // The property when it exists with the asked type; nullptr otherwise.
  xcb_get_property_reply_t* get(xcb_window_t window, const std::string& property, const std::string& type,
                                uint32_t max_words) {
    auto p = atom(property);
    auto t = atom(type);
    if (!p || !t) return nullptr;
    auto cookie = xcb_get_property(c_, 0, window, *p, *t, 0, max_words);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, cookie, &error);
    if (error) {
      log()->debug("X property {} of window {:#x} unreadable (error {})", property, window, error->error_code);
      std::free(error);
    }
    if (reply && reply->type != *t) {
      std::free(reply);
      return nullptr;
    }
    return reply;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::map<std::string, xcb_atom_t> atoms_;
};

std::unique_ptr<X> connect_x() {
  if (!x11_available()) return nullptr;
  auto x = X::connect();
  if (!x) log()->debug("no X11 display");
  return x;
}

}  // namespace

std::string StartError::text() const { return std::strerror(code); }
bool StartError::not_found() const { return code == ENOENT; }

std::expected<pid_t, StartError> HostCommand::spawn() const {
  auto pid = start(*this, -1, -1, -1);
  if (pid) {
    // Nobody waits for the child; a small thread reaps it when it ends.
    try {
      std::thread([p = *pid] { wait_for(p); }).detach();
    } catch (const std::system_error& e) {
      log()->warn("could not watch the started program: {}", e.what());
    }
  }
  return pid;
}

std::expected<Output, StartError> HostCommand::output() const {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(StartError{errno});
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto pid = start(*this, null_fd, pipe_fds[1], null_fd);
  ::close(pipe_fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }
  Output result;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  result.status = wait_for(*pid);
  return result;
}

std::vector<std::pair<std::string, std::string>> current_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::vector<EnvChange> host_env(const std::vector<std::pair<std::string, std::string>>& vars, std::string_view appdir) {
  static const std::set<std::string, std::less<>> image_vars = {"APPDIR", "APPIMAGE", "ARGV0",
                                                               "OWD",    "GTK_THEME", "PYTHONDONTWRITEBYTECODE"};
  std::string_view dir = appdir;
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);

  std::vector<EnvChange> changes;
  for (const auto& [name, value] : vars) {
    if (image_vars.contains(name)) {
      changes.push_back({name, std::nullopt});
      continue;
    }
    if (dir.empty() || value.find(dir) == std::string::npos) continue;
    std::string joined;
    bool any = false;
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(':', start);
      if (end == std::string::npos) end = value.size();
      const std::string_view entry = std::string_view(value).substr(start, end - start);
      if (!entry.empty() && !inside_dir(entry, dir)) {
        if (any) joined += ':';
        joined += entry;
        any = true;
      }
      start = end + 1;
    }
    changes.push_back({name, any ? std::optional<std::string>(joined) : std::nullopt});
  }
  return changes;
}

HostCommand host_command(const fs::path& program) {
  HostCommand cmd(program);
  const char* appdir = std::getenv("APPDIR");
  if (!appdir || !std::getenv("APPIMAGE")) return cmd;
  for (auto& change : host_env(current_env(), appdir)) cmd.env(std::move(change));
  return cmd;
}

std::expected<void, std::string> open_uri(std::string_view uri, lang::Lang language) {
  auto started = host_command("xdg-open").arg(std::string(uri)).spawn();
  if (started) return {};
  return std::unexpected(
      fmt::format("{} ({})", lang::pick(language, "Không mở được", "開けません"), started.error().text()));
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

bool x11_available() {
  if (!std::getenv("DISPLAY")) return false;
  if (const char* type = std::getenv("XDG_SESSION_TYPE")) return std::string_view(type) != "wayland";
  return std::getenv("WAYLAND_DISPLAY") == nullptr;
}

ForegroundWindow foreground_window() {
  ForegroundWindow result;
  auto x = connect_x();
  if (!x) return result;
  const auto active = x->values(x->root(), "_NET_ACTIVE_WINDOW", "WINDOW", 1);
  if (active.empty() || active[0] == 0) return result;
  const xcb_window_t window = active[0];
  result.window = window;
  auto title = x->text(window, "_NET_WM_NAME", "UTF8_STRING");
  if (!title) title = x->text(window, "WM_NAME", "STRING");
  result.title = title.value_or("");
  result.program = x->program(window).value_or("");
  return result;
}

std::vector<std::pair<std::uint32_t, std::string>> app_windows() {
  std::vector<std::pair<std::uint32_t, std::string>> result;
  auto x = connect_x();
  if (!x) return result;
  const auto stacking = x->values(x->root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", 4096);
  const auto normal = x->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const auto skip_taskbar = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
  std::set<std::string> seen;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const xcb_window_t window = *it;
    const auto types = x->values(window, "_NET_WM_WINDOW_TYPE", "ATOM", 64);
    if (!types.empty() && (!normal || std::find(types.begin(), types.end(), *normal) == types.end())) continue;
    const auto states = x->values(window, "_NET_WM_STATE", "ATOM", 64);
    if (skip_taskbar && std::find(states.begin(), states.end(), *skip_taskbar) != states.end()) continue;
    auto program = x->program(window);
    if (!program) continue;
    if (!seen.insert(*program).second) continue;
    result.emplace_back(window, std::move(*program));
  }
  return result;
}

std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("HOME");
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    dirs.push_back(fs::path(data_home) / "applications");
  } else if (home) {
    dirs.push_back(fs::path(home) / ".local/share" / "applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = "/usr/local/share:/usr/share";
  if (data_dirs && *data_dirs && text::is_valid_utf8(data_dirs)) list = data_dirs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) dirs.push_back(fs::path(list.substr(start, end - start)) / "applications");
    start = end + 1;
  }
  dirs.push_back(fs::path("/var/lib/snapd/desktop") / "applications");
  dirs.push_back(fs::path("/var/lib/flatpak/exports/share") / "applications");
  if (home) dirs.push_back(fs::path(home) / ".local/share/flatpak/exports/share" / "applications");
  return dirs;
}

Foreground foreground() {
  auto w = foreground_window();
  return Foreground{w.program, context::parse_title(w.program, w.title), w.window};
}

}  // namespace sorvane::platform::linux::desktop
