#include "provider/scripted.hpp"

#ifdef SORVANE_TEST_HOOKS
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "pipeline/prompt.hpp"
#include "provider/stream_parser.hpp"

namespace sorvane::provider {

ScriptedClaude::ScriptedClaude(const std::filesystem::path& script) {
  std::ifstream in(script);
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.contains("answers")) return;
  for (const auto& a : doc["answers"]) {
    Answer answer;
    for (const auto& c : a.value("chunks", nlohmann::json::array())) answer.chunks.push_back(c.get<std::string>());
    answer.delay_ms = a.value("delay_ms", 0);
    answers_.push_back(std::move(answer));
  }
}

void ScriptedClaude::cancel(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  cancelled_.insert(request_id);
}

void ScriptedClaude::translate(const prompt::TranslateRequest&, const EventSink& on_event, std::uint64_t request_id,
                               const std::optional<std::string>& model) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) {
      on_event(claude_cli::Error{claude_cli::ErrorKind::NotInstalled, "no scripted answer", std::nullopt});
      return;
    }
    answer = answers_[std::min(next_, answers_.size() - 1)];
    ++next_;
  }
  auto is_cancelled = [&] {
    std::lock_guard lock(mutex_);
    return cancelled_.erase(request_id) > 0;
  };
  const auto start = std::chrono::steady_clock::now();
  on_event(claude_cli::Started{false});
  stream_parser::StreamParser parser;
  std::optional<std::uint64_t> first_token;
  stream_parser::Sections sections;
  for (const auto& chunk : answer.chunks) {
    if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    if (is_cancelled()) {
      on_event(claude_cli::Error{claude_cli::ErrorKind::Cancelled, "cancelled", std::nullopt});
      return;
    }
    if (!first_token) {
      first_token = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    sections = parser.push(chunk);
    on_event(claude_cli::Delta{sections});
  }
  claude_cli::Done done;
  done.sections = sections;
  done.timing.provider = "claude";
  done.timing.model = model.value_or("sonnet");
  done.timing.prompt_version = prompt::kPromptVersion;
  done.timing.first_token_ms = first_token;
  done.timing.total_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  on_event(done);
}

}  // namespace sorvane::provider
#endif
