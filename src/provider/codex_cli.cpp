#include "provider/codex_cli.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "framework/logging.hpp"
#include "pipeline/prompt.hpp"
#include "platform/linux/host.hpp"
#include "platform/linux/process.hpp"
#include "platform/linux/program_path.hpp"
#include "provider/answer.hpp"
#include "provider/claude_cli.hpp"
#include "provider/select.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::provider::codex_cli {

namespace fs = std::filesystem;
namespace process = platform::linux::process;
namespace desktop = platform::linux::desktop;
using claude_cli::ErrorKind;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::provider::codex_cli"); }

constexpr std::size_t kRunKept = 1 << 20;
constexpr std::size_t kStderrKept = 64 * 1024;

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string kept(std::string text, std::size_t limit) {
  text = framework::logging::hide_secrets(text);  // before the cut, which could split a key
  if (text.size() > limit) text = text::sanitize_utf8(std::string_view(text).substr(0, limit));
  return text;
}

std::optional<std::string> string_at(const Json& obj, const char* name) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether a reconnect notice ("Reconnecting... 2/5 (...)") says the tool has
// stopped counting on an answer: its numbered tries are used up ("5/5"), or
// it has gone over to waiting for the network, which it does for as long as
// it is left running.
bool gave_up_reconnecting(std::string_view message) {
  std::string_view rest = message.substr(std::string_view("Reconnecting...").size());
  if (select::contains(rest, "waiting for network")) return true;
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  unsigned attempt = 0, tries = 0;
  auto [after_attempt, e1] = std::from_chars(rest.data(), rest.data() + rest.size(), attempt);
  if (e1 != std::errc() || after_attempt == rest.data() + rest.size() || *after_attempt != '/') return false;
  auto [after_tries, e2] = std::from_chars(after_attempt + 1, rest.data() + rest.size(), tries);
  return e2 == std::errc() && tries > 0 && attempt >= tries;
}

}  // namespace

// ------------------------------------------------------------------ location and status

std::optional<fs::path> installed_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "Sorvane" / "tools" / "codex";
}

std::optional<fs::path> find_codex() {
  if (const char* path = std::getenv("PATH")) {
    if (auto found = desktop::resolve("codex", std::string(path))) return fs::path(*found);
  }
  if (auto installed = installed_path(); installed && regular_file(*installed)) return installed;
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || local[0] != '/') return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(fs::path(local) / "OpenAI" / "Codex" / "bin", ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / "codex";
    if (!regular_file(candidate)) continue;
    std::error_code tec;
    auto time = fs::last_write_time(candidate, tec);
    std::optional<fs::file_time_type> t = tec ? std::nullopt : std::optional(time);
    // Later entries win ties; an unknown time ranks below every known one.
    if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
      best = candidate;
      best_time = t;
    }
  }
  return best;
}

namespace {

struct ShortRun {
  int status = 0;
  std::string out;
  std::string err;
};

// One short run: its exit status and both streams, or the failure text of a
// start failure or of the time limit.
std::expected<ShortRun, std::string> short_run(const fs::path& tool, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit, std::stop_token stop = {}) {
  auto cmd = desktop::host_command(tool);
  cmd.tool();
  for (const auto& a : args) cmd.arg(a);
  auto run = process::capture(cmd, Clock::now() + limit, kRunKept, std::move(stop));
  if (!run) {
    if (const auto* start = std::get_if<desktop::StartError>(&run.error())) return std::unexpected(start->text());
    return std::unexpected(std::string("timed out"));
  }
  return ShortRun{run->status, std::move(run->out), std::move(run->err)};
}

}  // namespace

std::expected<std::string, std::string> run(const fs::path& tool, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) {
  auto done = short_run(tool, args, limit);
  if (!done) return std::unexpected(std::move(done.error()));
  std::string text = done->out + done->err;
  if (done->status == 0) return text;
  return std::unexpected(std::move(text));
}

std::optional<bool> signed_in(int status, std::string_view output) {
  const std::string text = text::lower(output);
  // Signed out, the tool says so and exits 1.
  if (select::contains(text, "not logged in")) return false;
  if (status != 0) return std::nullopt;
  // "Logged in using ChatGPT", "... using an API key ...", "... using an access token".
  return select::contains_any(text, {"logged in", "chatgpt"});
}

nlohmann::ordered_json to_json(const CodexStatus& s) {
  nlohmann::ordered_json j;
  j["path"] = s.path ? nlohmann::ordered_json(*s.path) : nlohmann::ordered_json(nullptr);
  j["version"] = s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr);
  j["loggedIn"] = s.logged_in ? nlohmann::ordered_json(*s.logged_in) : nlohmann::ordered_json(nullptr);
  return j;
}

CodexStatus status(std::chrono::milliseconds limit, std::stop_token stop) {
  CodexStatus s;
  auto tool = find_codex();
  if (!tool) return s;
  // The version is standard output alone: a warning on standard error is not part of it.
  auto version = short_run(*tool, {"--version"}, limit, stop);
  if (version && version->status == 0) {
    s.version = std::string(text::trim(text::sanitize_utf8(version->out)));
    if (auto login = short_run(*tool, {"login", "status"}, limit, stop)) {
      s.logged_in = signed_in(login->status, text::sanitize_utf8(login->out + login->err));
    }
  }
  s.path = text::sanitize_utf8(tool->string());
  return s;
}

// ------------------------------------------------------------------ events and texts

std::optional<CodexEvent> read_event(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto type = string_at(value, "type");
  if (!type) return std::nullopt;
  if (*type == "error") {
    std::string message = string_at(value, "message").value_or("Codex error");
    // "Reconnecting... 2/5 (...)": the tool retries on its own and may still
    // answer. Once it gives up reconnecting it neither fails the turn nor
    // exits, so its notice ends the request in its own words.
    if (message.starts_with("Reconnecting...") && !gave_up_reconnecting(message)) return ItemError{std::move(message)};
    return Failed{std::move(message)};
  }
  if (*type == "turn.failed") {
    auto error = value.find("error");
    std::optional<std::string> message = error != value.end() ? string_at(*error, "message") : std::nullopt;
    return Failed{message.value_or("The request failed")};
  }
  if (*type == "item.started" || *type == "item.updated" || *type == "item.completed") {
    auto item_it = value.find("item");
    if (item_it == value.end()) return std::nullopt;
    const Json& item = *item_it;
    auto item_type = string_at(item, "type");
    if (item_type == "error") return ItemError{string_at(item, "message").value_or("")};
    if (item_type == "reasoning") return Thinking{};
    if (item_type == "agent_message") {
      auto text = string_at(item, "text");
      if (text && !text->empty()) return Text{std::move(*text)};
    }
    return std::nullopt;
  }
  if (*type == "turn.completed") {
    auto u = value.find("usage");
    const Json empty;
    const Json& usage = u != value.end() ? *u : empty;
    history::Tokens t;
    t.input = select::count_of(usage, "input_tokens");
    t.cached = select::count_of(usage, "cached_input_tokens");
    t.output = select::count_of(usage, "output_tokens");
    return Usage{t};
  }
  return std::nullopt;
}

std::vector<std::string> exec_args(std::string_view model, std::string_view effort, const fs::path& folder) {
  return {"exec",
          "--json",
          "--ephemeral",
          "--skip-git-repo-check",
          "--ignore-user-config",
          "--ignore-rules",
          "--sandbox",
          "read-only",
          "--color",
          "never",
          "--model",
          std::string(model),
          "-c",
          "model_reasoning_effort=\"" + std::string(effort) + "\"",
          "--cd",
          folder.string(),
          "-"};
}

bool rejects_effort(std::string_view text_in) {
  const std::string t = text::lower(text_in);
  return select::contains(t, "reasoning") && (select::contains(t, "effort") || select::contains(t, "unsupported"));
}

std::pair<ErrorKind, std::string> classify(std::string_view text_in) {
  const std::string t = text::lower(text_in);
  ErrorKind kind = ErrorKind::Cli;
  if (claude_cli::refused_by_vendor(t)) {
    kind = ErrorKind::Blocked;
  } else if (select::contains_any(t, {"log in", "login", "sign in", "access token", "not logged", "401"})) {
    kind = ErrorKind::NotLoggedIn;
  } else if (select::contains_any(t, {"usage limit", "rate limit", "quota", "429"})) {
    kind = ErrorKind::RateLimited;
  } else if (select::contains_any(t, {"stream disconnected", "error sending request", "connect"})) {
    kind = ErrorKind::Network;
  }
  return {kind, framework::logging::hide_and_cut(text_in, 300)};
}

// ------------------------------------------------------------------ the driver

CodexCli::CodexCli(fs::path workdir, Durations durations) : workdir_(std::move(workdir)), durations_(durations) {
  std::error_code ec;
  if (!fs::is_directory(workdir_, ec)) {
    fs::create_directories(workdir_, ec);
    if (!ec) ::chmod(workdir_.c_str(), 0700);
  }
}

std::optional<std::size_t> CodexCli::remembered_effort(const std::string& model) const {
  std::lock_guard lock(mutex_);
  auto it = efforts_.find(model);
  if (it == efforts_.end()) return std::nullopt;
  return it->second;
}

void CodexCli::translate(const std::string& model, const prompt::TranslateRequest& request, const EventSink& on_event,
                         CancelReceiver cancel) {
  auto tool = find_codex();
  if (!tool) {
    on_event(claude_cli::Error{ErrorKind::NotInstalled, "Codex is not installed", std::nullopt});
    return;
  }
  if (auto bad = claude_cli::invalid_model(model)) {
    on_event(claude_cli::Error{ErrorKind::Cli, *bad, std::nullopt});
    return;
  }
  const auto start = Clock::now();
  on_event(claude_cli::Started{false});
  auto answered = walk_efforts(
      remembered_effort(model).value_or(0),
      [&](std::string_view effort) { return attempt(*tool, model, effort, request, cancel, on_event, start); },
      on_event);
  if (answered) {
    std::lock_guard lock(mutex_);
    efforts_[model] = *answered;
  }
}

std::optional<std::size_t> walk_efforts(std::size_t first, const std::function<AttemptEnd(std::string_view)>& run,
                                        const EventSink& on_event) {
  for (std::size_t index = first; index < std::size(kEfforts); ++index) {
    auto end = run(kEfforts[index]);
    if (std::holds_alternative<Answered>(end)) return index;
    if (auto* failure = std::get_if<Failure>(&end)) {
      on_event(claude_cli::Error{failure->kind, std::move(failure->message), std::nullopt});
      return std::nullopt;
    }
    if (index + 1 < std::size(kEfforts)) log()->info("codex: effort {} rejected, trying the next", kEfforts[index]);
  }
  on_event(claude_cli::Error{ErrorKind::Cli, "The model rejected every reasoning effort", std::nullopt});
  return std::nullopt;
}

AttemptEnd CodexCli::attempt(const fs::path& tool, const std::string& model, std::string_view effort,
                                       const prompt::TranslateRequest& request, const CancelReceiver& cancel,
                                       const EventSink& on_event, Clock::time_point start) {
  auto cmd = desktop::host_command(tool);
  cmd.tool();
  for (auto& a : exec_args(model, effort, workdir_)) cmd.arg(std::move(a));
  process::Options options;
  options.cwd = workdir_;
  auto child = process::Child::start(cmd, options);
  if (!child) {
    return Failure{child.error().not_found() ? ErrorKind::NotInstalled : ErrorKind::Cli,
                   "Could not start Codex: " + child.error().text()};
  }
  // Standard error is drained from the start, so the tool never stalls on a full pipe.
  auto err = process::Collector::start(std::move(child->err()), kStderrKept);
  select::CancelWaker waker(cancel);
  const Failure cancelled{ErrorKind::Cancelled, "cancelled"};
  const Failure timed_out{ErrorKind::Timeout, "Codex did not answer in time"};

  // The prompt write does not block: a tool that reads nothing meets the cancel and the deadline.
  const std::string prompt = std::string(prompt::system_prompt()) + "\n\n" + prompt::user_message(request);
  auto written = process::write_all(child->in().get(), prompt, Clock::now() + durations_.answer, waker.fd());
  if (!written && written.error() == ECANCELED) return cancelled;
  if (!written && written.error() == ETIMEDOUT) return timed_out;
  child->in().reset();

  select::ProcessOutput output(*child, err, waker, Clock::now() + durations_.answer);
  return read_run(output, model, start, on_event);
}

AttemptEnd read_run(select::ToolOutput& output, const std::string& model, Clock::time_point start,
                    const EventSink& on_event) {
  const Failure cancelled{ErrorKind::Cancelled, "cancelled"};
  const Failure timed_out{ErrorKind::Timeout, "Codex did not answer in time"};
  // New text of lines already waiting in the pipe goes out as one delta event.
  StreamedAnswer answer(on_event);
  std::size_t seen = 0;
  std::optional<std::uint64_t> first_text;
  history::Tokens tokens;
  bool thought = false;
  // Every way out below sends the text taken so far first.
  auto ending = [&](AttemptEnd end) {
    answer.send_delta();
    return end;
  };
  for (;;) {
    if (!output.has_line()) answer.send_delta();
    auto got = output.next();
    if (got.what == select::Ready::Cancel) return ending(cancelled);
    if (got.what == select::Ready::Deadline) return ending(timed_out);
    if (got.what != select::Ready::Line) break;
    auto value = select::parse_line(got.line);
    if (!value) continue;
    auto event = read_event(*value);
    if (!event) continue;
    if (auto* t = std::get_if<Text>(&*event)) {
      const std::string& full = t->text;
      const bool boundary =
          seen <= full.size() && (seen == full.size() || (static_cast<unsigned char>(full[seen]) & 0xC0) != 0x80);
      if (!boundary || seen >= full.size()) continue;
      if (!first_text) first_text = select::ms_since(start);
      const std::string_view added = std::string_view(full).substr(seen);
      seen = full.size();
      if (auto too_long = answer.add(added)) return ending(std::move(*too_long));
      continue;
    }
    answer.send_delta();
    if (std::holds_alternative<Thinking>(*event)) {
      if (!thought && !first_text) on_event(claude_cli::Thinking{});
      thought = true;
    } else if (auto* u = std::get_if<Usage>(&*event)) {
      tokens = u->tokens;
    } else if (auto* e = std::get_if<ItemError>(&*event)) {
      log()->warn("codex {}: {}", model, e->message);
    } else if (auto* f = std::get_if<Failed>(&*event)) {
      if (!first_text && rejects_effort(f->message)) return Refused{};
      auto [kind, message] = classify(f->message);
      return Failure{kind, std::move(message)};
    }
  }
  answer.send_delta();

  // End of output: the exit and the rest of standard error, bounded by the same deadline and cancel.
  auto code = output.exit_status();
  const bool has_text = !text::trim(answer.text()).empty();
  if (has_text) {
    auto sections = answer.final_sections();
    if (!sections) return sections.error();
    claude_cli::Done done;
    done.sections = std::move(*sections);
    done.timing.first_token_ms = first_text;
    done.timing.total_ms = select::ms_since(start);
    done.timing.thought = thought;
    done.timing.warm = false;
    done.timing.model = model;
    done.timing.prompt_version = prompt::kPromptVersion;
    done.timing.provider = "codex";
    done.timing.tokens = tokens;
    on_event(std::move(done));
    return Answered{};
  }
  if (!code) return output.cancelled() ? cancelled : timed_out;
  auto err = output.error_output(Clock::time_point::max());
  if (!err.whole) return output.cancelled() ? cancelled : timed_out;
  const std::string stderr_text(text::trim(kept(err.text, kStderrKept)));
  if (!first_text && rejects_effort(stderr_text)) return Refused{};
  auto [kind, message] = classify(stderr_text.empty() ? std::string_view("Codex returned no text") : stderr_text);
  log()->warn("codex exited with {}: {}", *code, message);
  return Failure{kind, std::move(message)};
}

}  // namespace sorvane::provider::codex_cli
