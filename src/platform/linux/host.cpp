#include "platform/linux/host.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/logging.hpp"
#include "platform/linux/program_path.hpp"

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

// Reads one entry of the user or group database with its re-entrant call
// (getpwuid_r, getgrgid_r) into `buffer`: tools start on several threads at
// once, and the plain calls hand every caller the same static record. The
// buffer starts at the size the system suggests (`size_hint`, a sysconf name)
// and grows while the entry does not fit (a group with many members).
template <class Entry, class Id>
bool read_entry(int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), int size_hint, Id id, Entry& entry,
                std::vector<char>& buffer) {
  const long hint = ::sysconf(size_hint);
  buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    Entry* found = nullptr;
    const int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

// Whether someone other than this user (or root) can change `st`'s file or folder.
std::optional<std::string> others_can_change(const struct stat& st) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) return "belongs to another user";
  // A sticky folder lets others add entries but not replace ours.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return std::nullopt;
  if (st.st_mode & S_IWOTH) return "can be written by every user";
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) {
    // The user's own private group (named after the user, their primary group) is the user.
    passwd user{};
    group g{};
    std::vector<char> user_buffer, group_buffer;
    const bool private_group = read_entry(&::getpwuid_r, _SC_GETPW_R_SIZE_MAX, me, user, user_buffer) &&
                               read_entry(&::getgrgid_r, _SC_GETGR_R_SIZE_MAX, st.st_gid, g, group_buffer) &&
                               st.st_gid == user.pw_gid && std::strcmp(g.gr_name, user.pw_name) == 0 &&
                               (!g.gr_mem || !g.gr_mem[0]);
    if (!private_group) return "can be written by its group";
  }
  return std::nullopt;
}

// The folders above `path`, nearest first, each checked as it is reached.
std::expected<void, std::string> check_folders(const fs::path& path) {
  for (fs::path dir = path.parent_path();; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
    if (auto why = others_can_change(st)) return std::unexpected("the folder " + dir.string() + " " + *why);
    if (dir == dir.parent_path() || dir.empty()) return {};
  }
}

}  // namespace

std::expected<void, std::string> check_tool(const fs::path& path) {
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  const std::string refused = "refusing to run " + absolute.string() + ": ";
  // The folders the path names (a link in one of them could be replaced)...
  if (auto folders = check_folders(absolute); !folders) return std::unexpected(refused + folders.error());
  // ...and the file itself with the folders it really lies in.
  std::error_code ec;
  const fs::path real = fs::canonical(absolute, ec);
  if (ec) return std::unexpected(refused + ec.message());
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(refused + std::strerror(errno));
  if (auto why = others_can_change(st)) return std::unexpected(refused + "the file " + real.string() + " " + *why);
  if (real.parent_path() != absolute.parent_path()) {
    if (auto folders = check_folders(real); !folders) return std::unexpected(refused + folders.error());
  }
  return {};
}

std::expected<fs::path, StartError> find_tool(const fs::path& program) {
  const char* path = std::getenv("PATH");
  auto resolved = resolve(program, path ? std::optional<std::string>(path) : std::nullopt);
  if (!resolved) return std::unexpected(StartError{resolved.error()});
  if (auto safe = check_tool(*resolved); !safe) return std::unexpected(StartError{EACCES, safe.error()});
  return fs::path(*resolved);
}

// Starts the command; a descriptor of -1 leaves that standard stream inherited.
std::expected<pid_t, StartError> start_command(const HostCommand& cmd, const StartIo& io) {
  const int in_fd = io.in, out_fd = io.out, err_fd = io.err;
  const auto env = child_env(cmd.env_changes());
  auto resolved = resolve(cmd.program(), env_value(env, "PATH"));
  if (!resolved) return std::unexpected(StartError{resolved.error()});
  if (cmd.is_tool()) {
    if (auto safe = check_tool(*resolved); !safe) return std::unexpected(StartError{EACCES, safe.error()});
  }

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

  // The child starts only as set up here: a step that fails (a descriptor
  // out of range, no memory) fails the start, rather than leaving the child
  // with our streams, our folder or our descriptors. The first failure is the
  // error. (glibc's inits cannot fail.)
  int rc = 0;
  const auto step = [&rc](int result) {
    if (rc == 0) rc = result;
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) step(posix_spawn_file_actions_adddup2(&actions, in_fd, 0));
  if (out_fd >= 0) step(posix_spawn_file_actions_adddup2(&actions, out_fd, 1));
  if (err_fd >= 0) step(posix_spawn_file_actions_adddup2(&actions, err_fd, 2));
  // The child gets its standard streams and nothing else of ours, should a
  // descriptor have missed its close-on-exec (or a library's lack one).
  step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
  if (!io.cwd.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, io.cwd.c_str()));
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and the default SIGPIPE, which this process ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  step(posix_spawnattr_setsigmask(&attr, &none));
  step(posix_spawnattr_setsigdefault(&attr, &defaults));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (io.own_group) {
    step(posix_spawnattr_setpgroup(&attr, 0));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  step(posix_spawnattr_setflags(&attr, flags));

  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(StartError{rc});
  return pid;
}

namespace {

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

}  // namespace

std::string StartError::text() const { return reason.empty() ? std::string(std::strerror(code)) : reason; }
bool StartError::not_found() const { return code == ENOENT; }

std::expected<pid_t, StartError> HostCommand::spawn() const {
  auto pid = start_command(*this, StartIo{});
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
  StartIo io;
  io.in = null_fd;
  io.out = pipe_fds[1];
  io.err = null_fd;
  auto pid = start_command(*this, io);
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
    for (const std::string_view entry : path_entries(value)) {
      if (!entry.empty() && !inside_dir(entry, dir)) {
        if (any) joined += ':';
        joined += entry;
        any = true;
      }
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

}  // namespace sorvane::platform::linux::desktop
