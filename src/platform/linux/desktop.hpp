#pragma once
// Small services that tie the application to the Linux desktop: host
// programs with a clean environment, opening URIs and terminals, the
// foreground window, application windows and desktop entry folders.
// Everything blocks the calling thread; the caller chooses the thread.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/context.hpp"
#include "history/lang.hpp"

namespace sorvane::platform::linux::desktop {

// One change of the child's environment: a value sets the variable, absent removes it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvChange&) const = default;
};

// Why a program could not be started: the errno of the failure.
struct StartError {
  int code = 0;
  std::string text() const;  // the system's description
  bool not_found() const;
};

// The exit status and standard output of a finished program.
struct Output {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
};

// A program of the host, not started yet: arguments and environment changes.
class HostCommand {
 public:
  explicit HostCommand(std::filesystem::path program) : program_(std::move(program)) {}
  HostCommand& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  HostCommand& env(EnvChange change) {
    env_.push_back(std::move(change));
    return *this;
  }
  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<EnvChange>& env_changes() const { return env_; }

  // Starts the program with the inherited standard streams and does not wait
  // for it (it is reaped in the background).
  std::expected<pid_t, StartError> spawn() const;
  // Runs the program to its end with standard input and error on /dev/null,
  // capturing its standard output.
  std::expected<Output, StartError> output() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<EnvChange> env_;
};

// A host command for `program` (a name looked up in PATH, or a path). Inside
// an AppImage ("APPDIR" and "APPIMAGE" set) the environment is cleaned with
// `host_env`; otherwise the child inherits it unchanged.
HostCommand host_command(const std::filesystem::path& program);

// The changes that remove the AppImage's own variables and folders: the six
// variables of the image are removed; in every variable whose value holds the
// "APPDIR" value, the ':' separated entries inside the image folder (whole
// path components) and the empty entries are dropped. An empty `appdir`
// strips no folders.
std::vector<EnvChange> host_env(const std::vector<std::pair<std::string, std::string>>& vars, std::string_view appdir);

// The process environment as name/value pairs.
std::vector<std::pair<std::string, std::string>> current_env();

// Opens the URI with the user's default handler ("xdg-open"); the error is
// "<reason> (<system text>)" in the interface language.
std::expected<void, std::string> open_uri(std::string_view uri, lang::Lang language);

// True when the URI scheme has a default handler ("xdg-mime query default").
bool protocol_registered(std::string_view scheme);

// Opens the first terminal emulator that starts, running `program`.
std::expected<void, std::string> open_in_terminal(std::string_view title, const std::filesystem::path& program);

// The terminals tried, in order, with the arguments placed before the program ("{title}" is the title).
struct Terminal {
  std::string_view program;
  std::vector<std::string_view> args;
};
const std::vector<Terminal>& terminals();

// The active X11 window: its program name, title and id. Empty values and
// id 0 outside X11, without a connection or without an active window.
struct ForegroundWindow {
  std::string program;
  std::string title;
  std::uint32_t window = 0;
};
ForegroundWindow foreground_window();

// The active window as its program, the chat context read from its title, and its id.
struct Foreground {
  std::string program;
  context::Context context;
  std::uint32_t window = 0;
};
Foreground foreground();

// Visible application windows, topmost first, one per program: (window id, program name).
std::vector<std::pair<std::uint32_t, std::string>> app_windows();

// The folders in which desktop entry files are looked up, in order.
std::vector<std::filesystem::path> application_dirs();

// Whether the session is an X11 session (reads only the environment).
bool x11_available();

}  // namespace sorvane::platform::linux::desktop
