#include "accounts/login.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "accounts/opened_page.hpp"
#include "accounts/telemetry_hooks.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "pipeline/chat_apps.hpp"
#include "platform/linux/host.hpp"
#include "provider/codex_cli.hpp"
#include "telemetry/scrub.hpp"
#include "text/utf8.hpp"

namespace sorvane::accounts {
namespace {

namespace fs = std::filesystem;
namespace process = platform::linux::process;
namespace desktop = platform::linux::desktop;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputKept = 1 << 20;  // of the tool's output, for the address and the failure line
constexpr std::size_t kLoggedTail = 4096;     // of the scrubbed output, in the debug record
constexpr std::string_view kCodePrompt = "Paste code here";

auto log() { return framework::logging::logger("sorvane_lib::accounts"); }

// What the two output readers of one sign-in share with its waiting loop.
struct Shared {
  std::mutex text_mutex;
  std::string text;
  std::atomic<bool> code_asked{false};
  std::atomic<bool> ended{false};  // set under the state's url lock once the sign-in has ended
  LoginSend send;
  std::mutex readers_mutex;
  std::condition_variable readers_cv;
  int readers_left = 0;
};

void send_quietly(const Shared& shared, const nlohmann::ordered_json& message) {
  if (!shared.send) return;
  try {
    shared.send(message);
  } catch (...) {
  }
}

void handle_chunk(LoginState& state, Shared& shared, const std::string& chunk) {
  std::string whole;
  {
    std::lock_guard lock(shared.text_mutex);
    if (shared.text.size() < kOutputKept) shared.text += chunk;
    whole = shared.text;
  }
  if (auto url = sign_in_url(whole)) {
    if (!shared.ended.load()) {
      std::lock_guard lock(state.url_mutex);
      if (!shared.ended.load() && !state.url) state.url = std::move(*url);
    }
  }
  if (shared.code_asked.load()) {
    if (auto line = last_line(chunk)) send_quietly(shared, {{"kind", "said"}, {"message", *line}});
  } else if (whole.find(kCodePrompt) != std::string::npos) {
    if (!shared.code_asked.exchange(true)) send_quietly(shared, {{"kind", "code"}});
  }
}

void start_reader(LoginState& state, const std::shared_ptr<Shared>& shared, process::Fd fd) {
  {
    std::lock_guard lock(shared->readers_mutex);
    ++shared->readers_left;
  }
  auto done = [shared] {
    std::lock_guard lock(shared->readers_mutex);
    --shared->readers_left;
    shared->readers_cv.notify_all();
  };
  if (!fd) return done();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  try {
    std::thread([&state, shared, done, fd = std::move(fd)]() mutable {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        handle_chunk(state, *shared, text::sanitize_utf8(std::string_view(buf, static_cast<std::size_t>(n))));
      }
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
  }
}

// An owner-only folder of one sign-in, for the page the tool opens.
std::optional<fs::path> private_folder() {
  std::error_code ec;
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') base = runtime;
  else base = fs::temp_directory_path(ec);
  if (base.empty()) return std::nullopt;
  std::string pattern = (base / "sorvane-sign-in-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    log()->warn("no folder for the sign-in page the tool opens: {}", std::strerror(errno));
    return std::nullopt;
  }
  return fs::path(pattern);
}

}  // namespace

std::optional<std::string> sign_in_url(std::string_view text) {
  const auto start = text.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t i = start;
  std::size_t end = text.size();
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = text::next_char(text, i);
    if (text::is_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      end = at;
      break;
    }
  }
  std::string address(text.substr(start, end - start));
  for (std::string_view host : kSignInHosts) {
    const std::string prefix = "https://" + std::string(host) + "/";
    if (address.starts_with(prefix)) return address;
  }
  return std::nullopt;
}

std::optional<std::string> last_line(std::string_view input) {
  const std::u32string s = text::decode(input);
  std::string clean;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = s[i];
    if (c == 0x1b) {
      if (i + 1 >= n) break;
      if (s[i + 1] == U'[') {
        std::size_t j = i + 2;
        while (j < n && !((s[j] >= U'a' && s[j] <= U'z') || (s[j] >= U'A' && s[j] <= U'Z') || s[j] == U'~')) ++j;
        i = j;
      } else if (s[i + 1] == U']') {
        std::size_t j = i + 2;
        while (j < n && s[j] != 0x07 && !(s[j] == 0x1b && j + 1 < n && s[j + 1] == U'\\')) ++j;
        if (j < n && s[j] == 0x1b) ++j;
        i = j;
      } else {
        ++i;
      }
      continue;
    }
    if ((c < 0x20 && c != U'\n') || (c >= 0x7f && c <= 0x9f)) continue;
    text::append_utf8(clean, c);
  }
  std::string_view rest(clean);
  while (true) {
    const auto nl = rest.rfind('\n');
    const std::string_view line = text::trim(nl == std::string_view::npos ? rest : rest.substr(nl + 1));
    if (!line.empty() && !line.starts_with(kCodePrompt)) {
      const std::string scrubbed = telemetry::scrub(line);
      std::string cut;
      std::size_t i = 0, count = 0;
      while (i < scrubbed.size() && count < 300) {
        text::append_utf8(cut, text::next_char(scrubbed, i));
        ++count;
      }
      return cut;
    }
    if (nl == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, nl);
  }
}

std::string exit_status_text(std::optional<int> code, std::optional<int> signal) {
  if (signal) {
    const char* abbrev = ::sigabbrev_np(*signal);
    return "signal: " + std::to_string(*signal) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : std::string());
  }
  return "exit status: " + std::to_string(code.value_or(-1));
}

std::expected<void, std::string> sign_in(LoginState& state, const fs::path& claude_exe, Account account,
                                         const LoginSend& send, const LoginTimes& times, const fs::path& browser) {
  const std::stop_token quit = state.quit.get_token();
  {
    std::lock_guard lock(state.running_mutex);
    if (quit.stop_requested()) return std::unexpected(std::string("cancelled"));
    ++state.running;
  }
  struct Counted {
    LoginState& state;
    ~Counted() {
      {
        std::lock_guard lock(state.running_mutex);
        --state.running;
      }
      state.running_ended.notify_all();
    }
  } counted{state};
  fs::path exe = claude_exe;
  if (account == Account::Codex) {
    auto found = provider::codex_cli::find_codex();
    if (!found) return std::unexpected(std::string("Codex is not installed"));
    exe = *found;
  }
  auto cmd = desktop::host_command(exe);
  cmd.tool();
  if (account == Account::Claude) cmd.arg("auth");
  cmd.arg("login");
  // The page the tool opens through BROWSER comes back in a folder of this sign-in alone.
  const auto page_folder = browser.empty() ? std::nullopt : private_folder();
  if (page_folder) {
    const char* user = std::getenv("BROWSER");
    cmd.env({opened_page::kUserBrowserVar, user ? std::optional<std::string>(user) : std::nullopt});
    cmd.env({"BROWSER", browser.string()});
    cmd.env({opened_page::kFileVar, (*page_folder / "page").string()});
  }
  auto remove_folder = [&] {
    std::error_code ec;
    if (page_folder) fs::remove_all(*page_folder, ec);
  };
  auto child = process::Child::start(cmd, process::Options{});
  if (!child) {
    remove_folder();
    return std::unexpected("Could not start the sign-in: " + child.error().text());
  }

  {
    std::lock_guard lock(state.url_mutex);
    state.url.reset();
    state.opened_file.reset();
    if (page_folder) state.opened_file = *page_folder / "page";
  }
  {
    auto pipe = std::make_shared<process::Fd>(std::move(child->in()));
    std::lock_guard lock(state.stdin_mutex);
    state.stdin_pipe = std::move(pipe);
  }
  auto shared = std::make_shared<Shared>();
  shared->send = send;
  start_reader(state, shared, std::move(child->out()));
  start_reader(state, shared, std::move(child->err()));
  {
    std::optional<process::Child> earlier;
    {
      std::lock_guard lock(state.child_mutex);
      earlier = std::move(state.child);
      state.child = std::move(*child);
    }
    // An earlier sign-in's child is killed here, outside the lock.
  }
  const auto start = Clock::now();

  std::expected<void, std::string> result;
  for (;;) {
    {
      std::mutex mutex;
      std::condition_variable_any pause;
      std::unique_lock lock(mutex);
      pause.wait_for(lock, quit, times.pass, [] { return false; });
    }
    if (quit.stop_requested()) {
      result = std::unexpected(std::string("cancelled"));
      break;
    }
    bool exited = false;
    std::optional<int> code, signal;
    {
      std::lock_guard lock(state.child_mutex);
      if (!state.child) {
        result = std::unexpected(std::string("cancelled"));
        break;
      }
      if (auto c = state.child->wait_until(Clock::now())) {
        exited = true;
        code = *c;
        signal = state.child->signal();
      }
    }
    const bool ok = account == Account::Codex
                        ? (exited && code == 0 && !signal)
                        : claude_logged_in(exe, times.status_limit, quit);
    if (ok) break;
    if (exited) {
      std::string whole;
      {
        std::lock_guard lock(shared->text_mutex);
        whole = shared->text;
      }
      std::string text = "The sign-in ended without signing in (" + exit_status_text(code, signal) + ")";
      if (auto line = last_line(whole)) text += ": " + *line;
      result = std::unexpected(std::move(text));
      break;
    }
    if (Clock::now() - start > times.limit) {
      result = std::unexpected(std::string("The sign-in was not finished in 10 minutes"));
      break;
    }
  }

  // The end, whatever the result: the child killed, the pipe closed, the address forgotten.
  account_login_cancel(state);
  {
    std::lock_guard lock(state.stdin_mutex);
    state.stdin_pipe.reset();
  }
  {
    std::lock_guard lock(state.url_mutex);
    shared->ended = true;
    state.url.reset();
    state.opened_file.reset();
  }
  remove_folder();
  {
    std::unique_lock lock(shared->readers_mutex);
    shared->readers_cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared->readers_left == 0; });
  }
  if (log()->should_log(spdlog::level::debug)) {
    std::string whole;
    {
      std::lock_guard lock(shared->text_mutex);
      whole = shared->text;
    }
    // Sign-in addresses carry one-time values: the record holds the scrubbed tail only.
    std::string scrubbed = telemetry::scrub(text::trim(whole));
    if (scrubbed.size() > kLoggedTail) {
      std::size_t from = scrubbed.size() - kLoggedTail;
      while (from < scrubbed.size() && (static_cast<unsigned char>(scrubbed[from]) & 0xC0) == 0x80) ++from;
      scrubbed.erase(0, from);
    }
    log()->debug("{} sign-in: {}", log_name(account), scrubbed);
  }
  return result;
}

void bring_main_forward(framework::App& app) {
  auto forward = [&app] {
    if (framework::Window* w = app.window("main")) {
      w->unminimize();
      w->focus();
    }
  };
  if (framework::tasks::on_main_thread()) forward();
  else framework::tasks::post_main(forward);
}

std::expected<void, std::string> account_login(framework::App& app, const fs::path& claude_exe, LoginState& state,
                                               Account account, const framework::Channel& channel) {
  // The tool's browser is this executable (the launcher, into which the
  // application is loaded); after an upgrade in place it may be gone, and the
  // tool opens its page as it would without us.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !fs::is_regular_file(self, ec)) self.clear();
  auto result = sign_in(
      state, claude_exe, account, [channel](const nlohmann::ordered_json& m) { channel.send(m); }, {}, self);
  if (result) {
    bring_main_forward(app);
  } else if (result.error() != "cancelled") {
    report_error(Stage::Login, ErrorEvent{std::nullopt, "login", result.error(), std::string(json_name(account)),
                                          std::nullopt, std::nullopt});
  }
  return result;
}

std::expected<void, std::string> account_login_open(LoginState& state, lang::Lang language) {
  std::optional<std::string> url;
  {
    std::lock_guard lock(state.url_mutex);
    if (state.opened_file) url = opened_page::read(*state.opened_file);
    if (url) {
      log()->info("reopening the sign-in page the tool opened, at {}", opened_page::host_of(*url));
    } else {
      url = state.url;
    }
  }
  if (!url) return std::unexpected(std::string("no sign-in page yet"));
  return chat_apps::open_uri(*url, language);
}

std::expected<void, std::string> account_login_code(LoginState& state, std::string_view code) {
  const std::string_view trimmed = text::trim(code);
  if (trimmed.empty() || trimmed.size() > 1024 || trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(std::string("invalid code"));
  }
  std::shared_ptr<process::Fd> pipe;
  {
    std::lock_guard lock(state.stdin_mutex);
    pipe = state.stdin_pipe;
  }
  if (!pipe || !*pipe) return std::unexpected(std::string("no sign-in is waiting for a code"));
  // The pipe stays open while this call holds it, even when the sign-in ends meanwhile.
  const std::string line = std::string(trimmed) + "\n";
  if (auto written = process::write_all(pipe->get(), line, Clock::now() + std::chrono::seconds(10)); !written) {
    return std::unexpected(std::generic_category().message(written.error()));
  }
  return {};
}

void account_login_cancel(LoginState& state) {
  std::optional<process::Child> taken;
  {
    std::lock_guard lock(state.child_mutex);
    taken = std::move(state.child);
    state.child.reset();
  }
  if (taken) taken->kill();
}

void account_login_finish(LoginState& state) {
  {
    std::lock_guard lock(state.running_mutex);
    state.quit.request_stop();
  }
  account_login_cancel(state);
  std::unique_lock lock(state.running_mutex);
  state.running_ended.wait(lock, [&state] { return state.running == 0; });
}

}  // namespace sorvane::accounts
