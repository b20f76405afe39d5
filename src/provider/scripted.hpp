#pragma once
// Test builds only: a Claude runner that plays scripted answers, so the whole
// road of a translation can be driven through the real executable.
#ifdef SORVANE_TEST_HOOKS
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "provider/runners.hpp"

namespace sorvane::provider {

// Reads {"answers": [{"chunks": ["<translation>..", ...], "delay_ms": 20}, ...]};
// each request takes the next answer, the last one repeats.
class ScriptedClaude final : public ClaudeRunner {
 public:
  explicit ScriptedClaude(const std::filesystem::path& script);
  void translate(const prompt::TranslateRequest& request, const EventSink& on_event, std::uint64_t request_id,
                 const std::optional<std::string>& model) override;
  void cancel(std::uint64_t request_id) override;

 private:
  struct Answer {
    std::vector<std::string> chunks;
    int delay_ms = 0;
  };
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::set<std::uint64_t> cancelled_;
};

}  // namespace sorvane::provider
#endif
