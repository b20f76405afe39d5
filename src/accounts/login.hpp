#pragma once
// Signing in to the Claude Code and Codex tools: the tool's own sign-in
// command runs as a child; its output is read for the sign-in address and the
// code prompt, a pasted code goes to its standard input, and the sign-in ends
// signed in, failed, cancelled or after ten minutes. One sign-in at a time.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "accounts/status.hpp"
#include "history/lang.hpp"
#include "platform/linux/process.hpp"

namespace sorvane::framework {
class App;
class Channel;
}  // namespace sorvane::framework

namespace sorvane::accounts {

// The running sign-in's live parts; idle (all empty) between sign-ins.
struct LoginState {
  std::mutex url_mutex;
  std::optional<std::string> url;  // the first sign-in address recognised
  std::optional<std::filesystem::path> opened_file;  // where the page the tool opens is kept
  std::mutex child_mutex;
  std::optional<platform::linux::process::Child> child;  // emptied by a cancel
  std::mutex stdin_mutex;
  std::shared_ptr<platform::linux::process::Fd> stdin_pipe;  // where a pasted code goes
  // Requested at quit: the sign-in running then ends at once, a later one does not start.
  std::stop_source quit;
  // The sign-ins running, for `account_login_finish`.
  std::mutex running_mutex;
  std::condition_variable running_ended;
  int running = 0;
};

// The four hosts whose https addresses count as sign-in pages.
inline constexpr std::string_view kSignInHosts[] = {"claude.ai", "claude.com", "console.anthropic.com",
                                                    "auth.openai.com"};

// The first "https://" address of the text, when it is on a sign-in host.
std::optional<std::string> sign_in_url(std::string_view text);
// The last line with text, without terminal sequences or the code prompt;
// scrubbed and cut to 300 characters.
std::optional<std::string> last_line(std::string_view text);
// "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(std::optional<int> code, std::optional<int> signal);

struct LoginTimes {
  std::chrono::milliseconds pass{1500};     // between two checks
  std::chrono::milliseconds limit{600'000};  // the whole sign-in
  std::chrono::milliseconds status_limit{20'000};
};

// One channel message: {"kind": "code"} or {"kind": "said", "message": text}.
using LoginSend = std::function<void(const nlohmann::ordered_json& message)>;

// The whole sign-in, start to clean-up. `claude_exe` is the Claude driver's
// tool. With `browser` (the sorvane executable), the tool runs with BROWSER
// set to it, and the page the tool opens is kept for `account_login_open`.
std::expected<void, std::string> sign_in(LoginState& state, const std::filesystem::path& claude_exe, Account account,
                                         const LoginSend& send, const LoginTimes& times = {},
                                         const std::filesystem::path& browser = {});

// The `account_login` command: the sign-in, then the main window in front on
// success or the failure to telemetry (a cancel excepted).
std::expected<void, std::string> account_login(framework::App& app, const std::filesystem::path& claude_exe,
                                               LoginState& state, Account account, const framework::Channel& channel);

// Opens the sign-in page in the browser: the one the tool opened, else the one it printed.
std::expected<void, std::string> account_login_open(LoginState& state, lang::Lang language);
// Writes a pasted code (trimmed, 1 to 1024 bytes, one line) to the waiting tool.
std::expected<void, std::string> account_login_code(LoginState& state, std::string_view code);
// Stops the running sign-in, if any.
void account_login_cancel(LoginState& state);
// At quit: the running sign-in ends at once and is awaited; none starts after.
void account_login_finish(LoginState& state);

// Unminimizes the main window and gives it the focus (any thread).
void bring_main_forward(framework::App& app);

}  // namespace sorvane::accounts
