#include "provider/claude_cli.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "framework/logging.hpp"
#include "pipeline/prompt.hpp"
#include "platform/linux/program_path.hpp"
#include "provider/answer.hpp"
#include "provider/select.hpp"
#include "provider/stream_parser.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::provider::claude_cli {

namespace fs = std::filesystem;
namespace process = platform::linux::process;
namespace desktop = platform::linux::desktop;
using Json = nlohmann::json;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::provider::claude_cli"); }

constexpr std::size_t kStderrKept = 8192;

Error cancelled_error() { return Error{ErrorKind::Cancelled, "cancelled", std::nullopt}; }

constexpr std::string_view kUnreadable = "Claude's answer could not be read (a line that is not UTF-8 text or is over 1 MiB)";

// The text of a "stream_event" line that carries a text delta.
std::optional<std::string> text_delta(const Json& line) {
  auto ev = line.find("event");
  if (ev == line.end() || !ev->is_object() || line["type"] != "stream_event") return std::nullopt;
  auto et = ev->find("type");
  if (et == ev->end() || *et != "content_block_delta") return std::nullopt;
  auto delta = ev->find("delta");
  if (delta == ev->end() || !delta->is_object()) return std::nullopt;
  auto dt = delta->find("type");
  auto text = delta->find("text");
  if (dt == delta->end() || *dt != "text_delta" || text == delta->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}


}  // namespace

// ------------------------------------------------------------------ finding, checking

fs::path find_claude() {
  if (const char* path = std::getenv("PATH")) {
    if (auto found = desktop::resolve("claude", std::string(path))) return *found;
  }
  const char* home = std::getenv("USERPROFILE");
  if (!home) home = std::getenv("HOME");
  if (home && home[0] == '/') {
    fs::path candidate = fs::path(home) / ".local" / "bin" / "claude";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return "claude";
}

std::optional<std::string> invalid_model(std::string_view model) {
  bool bad = model.empty() || model.front() == '-';
  for (unsigned char c : model) bad = bad || c < 0x20 || c == 0x7f;
  if (!bad) return std::nullopt;
  return "invalid model name: " + text::sanitize_utf8(model);
}

std::string request_line(const std::string& user_message) {
  // nlohmann::json keeps object members sorted by name, which is the byte order wanted here.
  Json line = {{"message", {{"content", user_message}, {"role", "user"}}}, {"type", "user"}};
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ------------------------------------------------------------------ failure texts

bool refused_by_vendor(std::string_view lowered) {
  return select::contains_any(lowered, {"third-party", "third party", "not permitted", "only authorized for use",
                                        "not allowed to use", "unauthorized client"});
}

std::pair<ErrorKind, std::string> classify_failure(std::string_view text_in) {
  const std::string lowered = text::lower(text_in);
  ErrorKind kind = ErrorKind::Cli;
  if (refused_by_vendor(lowered)) {
    kind = ErrorKind::Blocked;
  } else if (select::contains_any(lowered, {"login", "log in", "authenticat", "oauth"})) {
    kind = ErrorKind::NotLoggedIn;
  } else if (select::contains_any(lowered, {"rate limit", "usage limit", "limit reached"})) {
    kind = ErrorKind::RateLimited;
  }
  std::string message(text::trim(text_in));
  if (message.empty()) message = "the claude process exited unexpectedly";
  return {kind, message};
}

std::optional<std::pair<ErrorKind, std::string>> gave_up_retrying(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto subtype = event.find("subtype");
  if (subtype == event.end() || !subtype->is_string() || subtype->get<std::string>() != "api_retry")
    return std::nullopt;
  auto attempt = select::count_of(event, "attempt");
  if (!attempt || *attempt < 4) return std::nullopt;
  std::string error = "unknown";
  if (auto e = event.find("error"); e != event.end() && e->is_string()) error = e->get<std::string>();
  auto status = select::count_of(event, "error_status");
  if (!status) return std::pair{ErrorKind::Network, "Could not reach Claude (" + error + ")"};
  const auto code = *status;
  if (code == 407) return std::pair{ErrorKind::Network, "Could not reach Claude: proxy answered 407 (" + error + ")"};
  if (code == 429) return std::pair{ErrorKind::RateLimited, "Claude answered 429 (" + error + ")"};
  return std::pair{ErrorKind::Cli, "Claude answered " + std::to_string(code) + " (" + error + ")"};
}

RateLimit parse_rate_limit(const Json& info) {
  RateLimit r;
  r.status = "unknown";
  if (!info.is_object()) return r;
  if (auto s = info.find("status"); s != info.end() && s->is_string()) r.status = s->get<std::string>();
  if (auto u = info.find("utilization"); u != info.end() && u->is_number()) r.utilization = u->get<double>();
  if (auto t = info.find("resetsAt"); t != info.end()) {
    if (t->is_number_integer() && !t->is_number_unsigned()) {
      r.resets_at = t->get<std::int64_t>();
    } else if (t->is_number_unsigned() && t->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      r.resets_at = static_cast<std::int64_t>(t->get<std::uint64_t>());
    }
  }
  if (auto l = info.find("rateLimitType"); l != info.end() && l->is_string()) r.limit_type = l->get<std::string>();
  return r;
}

history::Tokens usage(const Json& u) {
  history::Tokens t;
  if (!u.is_object()) return t;
  auto count = [&](const char* name) { return select::count_of(u, name); };
  const std::uint64_t input = count("input_tokens").value_or(0);
  const std::uint64_t read = count("cache_read_input_tokens").value_or(0);
  const std::uint64_t created = count("cache_creation_input_tokens").value_or(0);
  t.input = input + read + created;
  t.cached = read;
  t.output = count("output_tokens");
  return t;
}

// ------------------------------------------------------------------ the driver

ClaudeCli::ClaudeCli(fs::path workdir, std::string model, Durations durations)
    : workdir_(std::move(workdir)), durations_(durations), model_(std::move(model)) {}

std::shared_ptr<ClaudeCli> ClaudeCli::create(fs::path workdir, std::string model, Durations durations) {
  // Owner-only: the tool's working files are the user's own.
  std::error_code ec;
  if (!fs::is_directory(workdir, ec)) {
    fs::create_directories(workdir, ec);
    if (!ec) ::chmod(workdir.c_str(), 0700);
  }
  if (invalid_model(model)) {
    log()->warn("the Claude model setting is not a usable model name; using \"sonnet\"");
    model = "sonnet";
  }
  std::shared_ptr<ClaudeCli> cli(new ClaudeCli(std::move(workdir), std::move(model), durations));
  cli->exe_ = find_claude();
  return cli;
}

ClaudeCli::~ClaudeCli() {
  if (fresh_.joinable()) {
    fresh_.request_stop();
    fresh_wait_->cv.notify_all();
    // The loop may hold the last reference for a moment; it cannot join itself.
    if (fresh_.get_id() == std::this_thread::get_id()) fresh_.detach();
  }
  // A refill left running would go on using the driver, and at the end of the
  // process the logger that static teardown has already destroyed.
  std::vector<Refill> running;
  {
    std::lock_guard lock(refills_mutex_);
    closing_ = true;
    running.swap(refills_);
  }
  for (auto& r : running) r.thread.join();
}

fs::path ClaudeCli::exe() const {
  std::shared_lock lock(exe_mutex_);
  return exe_;
}

void ClaudeCli::relocate() {
  fs::path found = find_claude();
  {
    std::unique_lock lock(exe_mutex_);
    exe_ = std::move(found);
  }
  refill();
}

std::string ClaudeCli::current_model() const {
  std::lock_guard lock(model_mutex_);
  return model_;
}

void ClaudeCli::set_model(std::string model) {
  if (auto bad = invalid_model(model)) {
    log()->warn("{}; keeping the current model", *bad);
    return;
  }
  {
    std::lock_guard lock(model_mutex_);
    model_ = std::move(model);
  }
  std::optional<Process> old;
  {
    std::lock_guard lock(spare_mutex_);
    old.swap(spare_);
  }
  old.reset();  // kills the old spare, outside the lock
  refill();
}

void ClaudeCli::refill() {
  std::lock_guard lock(refills_mutex_);
  if (closing_) return;
  // Finished refills are joined here, so the list stays as short as the work in flight.
  std::erase_if(refills_, [](Refill& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    refills_.push_back(Refill{std::thread([this, done] {
                                refill_now();
                                done->store(true);
                              }),
                              done});
  } catch (const std::system_error& e) {
    log()->warn("could not start a background task: {}", e.what());
  }
}

void ClaudeCli::refill_now() {
  // The lock is held across the start, so a request that arrives meanwhile waits for this spare.
  std::lock_guard lock(spare_mutex_);
  if (spare_) return;
  auto started = spawn_process(current_model());
  if (!started) {
    log()->warn("could not boot a spare claude process: {}", started.error().text());
    return;
  }
  spare_ = std::move(*started);
}

void ClaudeCli::keep_fresh() {
  if (fresh_.joinable()) return;
  // Only the weak reference and the shared pause: never `this`, which may be
  // gone once a pass has dropped its reference.
  fresh_ = std::jthread([weak = weak_from_this(), wait = fresh_wait_,
                         every = durations_.fresh_every](std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock lock(wait->mutex);
        wait->cv.wait_for(lock, stop, every, [] { return false; });
        if (stop.stop_requested()) return;
      }
      if (auto self = weak.lock()) {
        self->check_freshness();
      } else {
        return;
      }
    }
  });
}

void ClaudeCli::check_freshness() {
  std::optional<Process> stale;
  {
    std::lock_guard lock(spare_mutex_);
    if (spare_ && Clock::now() - spare_->started > durations_.max_age) stale.swap(spare_);
  }
  if (!stale) return;
  stale.reset();
  refill();
}

std::optional<std::pair<pid_t, std::string>> ClaudeCli::spare_info() const {
  std::lock_guard lock(spare_mutex_);
  if (!spare_) return std::nullopt;
  return std::pair{spare_->child.pid(), spare_->model};
}

std::expected<Process, desktop::StartError> ClaudeCli::spawn_process(const std::string& model) {
  // A bare name is looked up when the command starts, the way every program is found.
  auto cmd = desktop::host_command(exe());
  cmd.tool();
  for (const char* a : {"-p", "--safe-mode", "--tools", "", "--no-session-persistence", "--effort", "low", "--model"}) {
    cmd.arg(a);
  }
  cmd.arg(model);
  cmd.arg("--system-prompt");
  cmd.arg(std::string(prompt::system_prompt()));
  for (const char* a :
       {"--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--include-partial-messages"}) {
    cmd.arg(a);
  }
  for (const auto& [name, value] : desktop::current_env()) {
    if (name.starts_with("CLAUDE")) cmd.env({name, std::nullopt});
  }
  process::Options options;
  options.cwd = workdir_;
  auto child = process::Child::start(cmd, options);
  if (!child) return std::unexpected(child.error());
  Process p{std::move(*child), model, Clock::now(), nullptr};
  p.stderr_text = process::Collector::start(std::move(p.child.err()), kStderrKept);
  return p;
}

// ------------------------------------------------------------------ cancellation

void ClaudeCli::cancel(std::uint64_t id) { cancels_.cancel(id); }

// ------------------------------------------------------------------ one request

void ClaudeCli::translate(const prompt::TranslateRequest& request, const EventSink& on_event, std::uint64_t id,
                          const std::optional<std::string>& wanted) {
  const auto start = Clock::now();
  auto registered = cancels_.add(id);
  if (!registered) {
    on_event(cancelled_error());
    return;
  }
  const CancelReceiver receiver = *registered;
  const std::string model = wanted ? *wanted : current_model();
  if (auto bad = invalid_model(model)) {
    cancels_.remove(id);
    on_event(Error{ErrorKind::Cli, *bad, std::nullopt});
    return;
  }

  std::optional<Process> proc;
  bool warm = false;
  {
    std::optional<Process> taken;
    {
      std::lock_guard lock(spare_mutex_);
      taken.swap(spare_);
    }
    if (taken && taken->model == model) {
      proc = std::move(taken);
      warm = true;
    }
    // A spare of another model is killed here, outside the lock.
  }
  std::optional<desktop::StartError> start_error;
  if (!proc) {
    auto started = spawn_process(model);
    if (started) {
      proc = std::move(*started);
    } else {
      start_error = started.error();
    }
  }
  refill();

  if (start_error) {
    cancels_.remove(id);
    on_event(
        Error{start_error->not_found() ? ErrorKind::NotInstalled : ErrorKind::Cli, start_error->text(), std::nullopt});
    return;
  }
  if (receiver.woken()) {
    // Not used yet: the process may wait as the spare when the slot is still empty.
    std::optional<Process> unused;
    {
      std::lock_guard lock(spare_mutex_);
      if (!spare_) {
        spare_ = std::move(proc);
      } else {
        unused = std::move(proc);
      }
    }
    unused.reset();
    cancels_.remove(id);
    on_event(cancelled_error());
    return;
  }

  on_event(Started{warm});
  select::CancelWaker waker(receiver);
  auto stop = [&] {
    cancels_.remove(id);
    proc->child.kill();
  };

  // A tool that does not read its input cannot hold the request past the answer limit.
  const std::string line = request_line(prompt::user_message(request));
  auto written = process::write_all(proc->child.in().get(), line, Clock::now() + durations_.answer, waker.fd());
  if (!written) {
    stop();
    if (written.error() == ECANCELED) {
      on_event(cancelled_error());
    } else if (written.error() == ETIMEDOUT) {
      on_event(Error{ErrorKind::Timeout, "Claude did not answer in time", std::nullopt});
    } else {
      on_event(Error{ErrorKind::Cli, "could not send the request: " + std::string(std::strerror(written.error())),
                     std::nullopt});
    }
    return;
  }
  select::ProcessOutput output(proc->child, proc->stderr_text, waker, Clock::now() + durations_.answer);
  read_answer(output, Answer{start, warm, model}, on_event, stop);
}

void read_answer(select::ToolOutput& output, const Answer& answer, const EventSink& on_event,
                 const std::function<void()>& stop) {
  std::optional<std::pair<ErrorKind, std::string>> failure;
  stream_parser::Sections sections;
  bool thought = false;
  std::optional<std::uint64_t> first_token;
  std::optional<RateLimit> rate_limit;
  history::Tokens tokens;

  // Text deltas already waiting in the pipe go out as one delta event.
  StreamedAnswer answer_text(on_event);
  while (!failure) {
    if (!output.has_line()) answer_text.send_delta();
    auto got = output.next();
    if (got.what == select::Ready::Cancel) {
      failure = std::pair{ErrorKind::Cancelled, std::string("cancelled")};
      break;
    }
    if (got.what == select::Ready::Deadline) {
      failure = std::pair{ErrorKind::Timeout, std::string("Claude did not answer in time")};
      break;
    }
    if (got.what == select::Ready::Failed) {
      // The tool is still running: what it wrote cannot be read, and it is stopped below.
      failure = std::pair{ErrorKind::Cli, std::string(kUnreadable)};
      break;
    }
    if (got.what != select::Ready::Line) {
      // The tool is ending: give its error output a moment to arrive in full.
      failure = classify_failure(output.error_output(Clock::now() + std::chrono::seconds(1)).text);
      break;
    }
    auto value = select::parse_line(got.line);
    if (!value || !value->is_object()) continue;
    auto type_it = value->find("type");
    if (type_it == value->end() || !type_it->is_string()) continue;
    const std::string& type = type_it->get_ref<const std::string&>();
    if (auto text = text_delta(*value)) {
      if (!first_token) first_token = select::ms_since(answer.start);
      if (auto too_long = answer_text.add(*text)) failure = std::pair{too_long->kind, std::move(too_long->message)};
      continue;
    }
    answer_text.send_delta();
    if (type == "system") {
      failure = gave_up_retrying(*value);
    } else if (type == "stream_event") {
      auto ev = value->find("event");
      if (ev == value->end() || !ev->is_object()) continue;
      const Json& event = *ev;
      auto et = event.find("type");
      const std::string event_type = et != event.end() && et->is_string() ? et->get<std::string>() : "";
      if (event_type == "content_block_start" && !thought) {
        auto block = event.find("content_block");
        if (block != event.end() && block->is_object() && block->contains("type") && (*block)["type"] == "thinking") {
          thought = true;
          on_event(Thinking{});
        }
      }
    } else if (type == "rate_limit_event") {
      auto info = value->find("rate_limit_info");
      rate_limit = parse_rate_limit(info != value->end() ? *info : Json());
    } else if (type == "result") {
      auto is_error = value->find("is_error");
      auto subtype = value->find("subtype");
      auto result = value->find("result");
      const bool has_text = result != value->end() && result->is_string();
      if ((is_error != value->end() && *is_error == true) || subtype == value->end() || !subtype->is_string() ||
          subtype->get<std::string>() != "success") {
        failure = classify_failure(has_text ? result->get<std::string>() : std::string("Claude returned an error"));
        break;
      }
      auto u = value->find("usage");
      tokens = usage(u != value->end() ? *u : Json());
      // The result's text is the final answer, under the same bound as the streamed text.
      auto final_answer = answer_text.final_sections(
          has_text ? std::optional<std::string_view>(result->get_ref<const std::string&>()) : std::nullopt);
      if (!final_answer) {
        failure = std::pair{final_answer.error().kind, std::move(final_answer.error().message)};
        break;
      }
      sections = std::move(*final_answer);
      break;
    }
  }
  answer_text.send_delta();

  stop();
  if (failure) {
    on_event(Error{failure->first, std::move(failure->second), std::nullopt});
    return;
  }
  Done done;
  done.sections = std::move(sections);
  done.timing.first_token_ms = first_token;
  done.timing.total_ms = select::ms_since(answer.start);
  done.timing.thought = thought;
  done.timing.warm = answer.warm;
  done.timing.model = answer.model;
  done.timing.prompt_version = prompt::kPromptVersion;
  done.timing.provider = "claude";
  done.timing.tokens = tokens;
  done.rate_limit = rate_limit;
  on_event(std::move(done));
}

}  // namespace sorvane::provider::claude_cli
