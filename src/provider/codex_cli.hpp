#pragma once
// The Codex tool: where it is, its status, and the provider that answers a
// request through one "codex exec" run per attempt, walking the reasoning
// efforts "none", "minimal", "low" until the model accepts one.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "history/tokens.hpp"
#include "provider/events.hpp"
#include "provider/runners.hpp"
#include "provider/select.hpp"

namespace sorvane::provider::codex_cli {

// ------------------------------------------------------------------ location and status

// The first of: "codex" in an absolute PATH folder, the installed tool, the
// newest LOCALAPPDATA/OpenAI/Codex/bin/*/codex. Regular files after links.
std::optional<std::filesystem::path> find_codex();

// Where the installer puts the tool: (XDG_DATA_HOME, else HOME/.local/share)/Sorvane/tools/codex.
// A relative or empty XDG_DATA_HOME counts as unset.
std::optional<std::filesystem::path> installed_path();

// Runs the tool with the arguments, standard input on /dev/null, at most
// `limit` for everything. Success: standard output then standard error, when
// the exit code is 0. Failure: that text for another end, the start error's
// text, or "timed out". At most 1 MiB of each stream is kept.
std::expected<std::string, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit = std::chrono::seconds(20));

struct CodexStatus {
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<bool> logged_in;
  bool operator==(const CodexStatus&) const = default;
};
// {"path", "version", "loggedIn"}, nulls for absent values.
nlohmann::ordered_json to_json(const CodexStatus& status);

// Whether the tool is signed in, from the exit status and the text of its
// "login status" run: signed out (it says "Not logged in"), signed in
// (ChatGPT, an API key, a token), or unknown for another failure.
std::optional<bool> signed_in(int status, std::string_view output);

// The tool's place, version and sign-in, each run within `limit`; the runs
// end at once when `stop` is requested.
CodexStatus status(std::chrono::milliseconds limit = std::chrono::seconds(20), std::stop_token stop = {});

// ------------------------------------------------------------------ events and texts

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Thinking {
  bool operator==(const Thinking&) const = default;
};
struct Usage {
  history::Tokens tokens;
  bool operator==(const Usage&) const = default;
};
struct ItemError {
  std::string message;
  bool operator==(const ItemError&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using CodexEvent = std::variant<Text, Thinking, Usage, ItemError, Failed>;

// One event line. A reconnect notice is an ItemError while the tool still
// tries and Failed once it has given up (its numbered tries used up, or
// waiting for the network): after that it neither fails the turn nor exits.
std::optional<CodexEvent> read_event(const nlohmann::json& value);

// The 17 arguments of one run.
std::vector<std::string> exec_args(std::string_view model, std::string_view effort,
                                   const std::filesystem::path& folder);

// Whether a failure text says that the reasoning effort was refused.
bool rejects_effort(std::string_view text);

// The error kind of a failure text, and its first 300 characters.
std::pair<claude_cli::ErrorKind, std::string> classify(std::string_view text);

inline constexpr std::string_view kEfforts[] = {"none", "minimal", "low"};

// ------------------------------------------------------------------ the driver

// How one run of the tool ends: it answered (its Done event is sent), the
// model refused the reasoning effort, or it failed.
struct Answered {};
struct Refused {};
using AttemptEnd = std::variant<Answered, Refused, Failure>;

// Reads one run's events from the written prompt on: thinking and text deltas
// go to `on_event`, and the Done event of an answer.
AttemptEnd read_run(select::ToolOutput& output, const std::string& model, std::chrono::steady_clock::time_point start,
                    const EventSink& on_event);

// One request over the efforts from `first` on, one run each until a run
// answers or fails; it ends with exactly one Done (the run's) or Error event.
// The index of the effort that answered.
std::optional<std::size_t> walk_efforts(std::size_t first, const std::function<AttemptEnd(std::string_view)>& run,
                                        const EventSink& on_event);

struct Durations {
  std::chrono::milliseconds answer{90'000};  // reading the tool's output, from the written prompt
};

class CodexCli final : public CodexRunner {
 public:
  // Creates the working folder (owner-only) when it is missing.
  explicit CodexCli(std::filesystem::path workdir, Durations durations = {});

  void translate(const std::string& model, const prompt::TranslateRequest& request, const EventSink& on_event,
                 CancelReceiver cancel) override;

  // The effort index remembered for a model, if any.
  std::optional<std::size_t> remembered_effort(const std::string& model) const;

 private:
  AttemptEnd attempt(const std::filesystem::path& tool, const std::string& model, std::string_view effort,
                     const prompt::TranslateRequest& request, const CancelReceiver& cancel, const EventSink& on_event,
                     std::chrono::steady_clock::time_point start);

  std::filesystem::path workdir_;
  Durations durations_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> efforts_;
};

}  // namespace sorvane::provider::codex_cli
