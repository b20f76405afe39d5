#pragma once
// The sentence translator of a meeting: heard sentences in the other party's
// language that the speech service left untranslated go through the AI
// router, three at a time, with the three sentences before them as context.
// It runs on a thread of the meeting's own; each sentence on the blocking pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "history/glossary.hpp"
#include "meetings/sentences.hpp"
#include "meetings/state.hpp"
#include "pipeline/prompt.hpp"
#include "provider/router.hpp"
#include "provider/runners.hpp"

namespace sorvane::meeting {

struct TranslatorServices {
  std::function<void(const Json&)> emit;  // "meeting" to every window
  std::function<lang::Lang()> language;
  std::function<std::optional<std::string>()> session;  // the cloud listening session, read under the meeting's lock
  std::function<history::GlossaryChoice(std::string_view text, std::span<const prompt::ThreadMessage> thread)>
      glossary_for;
  std::function<std::vector<provider::Route>()> routes_for;  // the AI settings' routes
  std::function<std::uint64_t()> next_request_id;
  // provider::Router::translate; blocks until the request has ended.
  std::function<void(const prompt::TranslateRequest&, const std::vector<provider::Route>&, std::uint64_t,
                     const provider::EventSink&)>
      translate;
  std::function<void(std::uint64_t)> cancel;  // provider::Router::cancel by request id
  std::function<void(std::function<void()>)> spawn_blocking;
  std::shared_ptr<history::History> history;
};

inline constexpr std::size_t kParallelTranslations = 3;
inline constexpr std::size_t kContextSentences = 3;

// Gemini routes take the light model without trying others; routes equal to an earlier one go.
std::vector<provider::Route> routes(const std::vector<provider::Route>& in);

// The request of one sentence (context oldest first).
prompt::TranslateRequest sentence_request(const TranslatorServices& s, const Pending& p,
                                          std::vector<prompt::ThreadMessage> context);

// Takes sentences from the queue until it closes or `stop` is requested; each
// runs on the blocking pool while at most three run at once. On a stop the
// sentences still queued are dropped and those running are cancelled. Blocks
// the calling thread until every sentence it started has ended.
void translate_all(TranslatorServices s, std::shared_ptr<PendingQueue> queue, std::stop_token stop = {});

}  // namespace sorvane::meeting
