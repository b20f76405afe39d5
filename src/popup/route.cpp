#include "popup/route.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "framework/logging.hpp"
#include "history/history.hpp"
#include "popup/popup.hpp"
#include "pipeline/threads.hpp"
#include "text/utf8.hpp"

namespace sorvane::popup {
namespace {

constexpr std::int64_t kThreadWindowMs = 1'209'600'000;
constexpr std::int64_t kThreadLimit = 8;
constexpr std::int64_t kMessagesPerThread = 4;

constexpr std::array<std::string_view, 80> kStopWords{
    "the",   "is",    "are",      "was",      "were",      "be",     "been",  "will",  "would", "should",
    "could", "have",  "has",      "had",      "this",      "that",   "these", "those", "with",  "from",
    "for",   "and",   "of",       "it",       "its",       "you",    "your",  "we",    "our",   "they",
    "their", "he",    "she",      "i",        "my",        "please", "thanks", "thank", "what", "when",
    "where", "which", "who",      "why",      "how",       "not",    "if",    "at",    "by",    "about",
    "just",  "also",  "there",    "here",     "all",       "any",    "some",  "let",   "know",  "need",
    "want",  "today", "tomorrow", "yesterday", "sorry",    "morning", "good", "great", "does",  "did",
    "but",   "or",    "into",     "after",    "before",    "yet",    "still", "already", "us",  "them"};

bool japanese(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF); }
bool accented(char32_t c) { return (c >= 0x00C0 && c <= 0x01B0) || (c >= 0x1EA0 && c <= 0x1EF9); }
bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool latin(char32_t c) { return ascii_letter(c) || accented(c); }

auto log() { return framework::logging::logger("sorvane_lib::popup"); }

}  // namespace

bool is_mostly_japanese(std::string_view text) {
  std::size_t kana = 0, words = 0;
  bool in_word = false;
  for (char32_t c : text::decode(text)) {
    if (japanese(c)) ++kana;
    const bool l = latin(c);
    if (l && !in_word) ++words;
    in_word = l;
  }
  return kana > 0 && kana >= words;
}

bool is_english(std::string_view text) {
  const auto chars = text::decode(text);
  if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return japanese(c) || accented(c); })) return false;
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    const auto first = current.find_first_not_of('\'');
    if (first != std::string::npos) {
      const auto last = current.find_last_not_of('\'');
      words.push_back(current.substr(first, last - first + 1));
    }
    current.clear();
  };
  for (char32_t c : chars) {
    if (ascii_letter(c)) {
      current.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == '\'') {
      current.push_back('\'');
    } else {
      flush();
    }
  }
  flush();
  if (words.empty()) return false;
  const auto stops = std::count_if(words.begin(), words.end(), [](const std::string& w) {
    return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
  });
  return stops >= 1 && static_cast<std::size_t>(stops) * 3 >= words.size();
}

std::pair<Direction, Origin> route(Action action, std::string_view text, lang::Lang language,
                                   std::optional<bool> in_message_box) {
  const bool in_box = in_message_box != std::optional<bool>(false);
  const bool vi_user = language == lang::Lang::Vi;
  if (action == Action::Review) {
    return {is_mostly_japanese(text) ? Direction::ReviewJa : Direction::ReviewVi,
            in_box ? Origin::Composer : Origin::Chat};
  }
  if (action == Action::Reading && has_japanese(text)) return {Direction::JaVi, Origin::Chat};
  if (is_mostly_japanese(text)) return {Direction::JaVi, !vi_user && in_box ? Origin::Composer : Origin::Chat};
  const bool english = is_english(text);
  if (in_box && english) return {vi_user ? Direction::EnJa : Direction::EnVi, Origin::Composer};
  if (english) return {vi_user ? Direction::EnVi : Direction::EnJa, Origin::Chat};
  return {Direction::ViJa, vi_user && in_box ? Origin::Composer : Origin::Chat};
}

std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> detect_thread(
    history::History& history, const context::Context& context, std::string_view text, lang::Lang language) {
  std::string conversation(text::trim(context.conversation));
  if (conversation.empty()) conversation = language == lang::Lang::Ja ? "その他" : "Khác";
  auto id = history.upsert_conversation(context::name(context.app), context.organisation.value_or(""),
                                        context.workspace.value_or(""), conversation);
  if (!id) {
    log()->warn("history unavailable: {}", id.error().message);
    return std::nullopt;
  }
  const std::int64_t now = history::now_ms();
  auto threads = history.recent_threads(*id, now - kThreadWindowMs, kThreadLimit);
  std::vector<threads::Candidate> candidates;
  if (threads) {
    for (const auto& t : *threads) {
      threads::Candidate c{t.id, t.title, t.last_active};
      if (auto messages = history.recent_messages(t.id, kMessagesPerThread)) {
        for (const auto& m : *messages) c.text += "\n" + m.source + "\n" + m.result;
      }
      candidates.push_back(std::move(c));
    }
  }
  auto guess = threads::detect(text, candidates, now);
  std::optional<std::int64_t> thread;
  threads::Confidence confidence = candidates.empty() ? threads::Confidence::High : threads::Confidence::Low;
  if (guess) {
    thread = guess->first;
    confidence = guess->second;
  }
  log()->info("thread guess {} ({}) among {}", thread ? "Some(" + std::to_string(*thread) + ")" : std::string("None"),
              confidence == threads::Confidence::High ? "High" : "Low", candidates.size());
  return std::make_pair(*id, thread);
}

translate::Place place(PopupState& state, history::History& history, std::optional<std::int64_t> conversation,
                       std::optional<std::int64_t> thread, std::uint64_t capture) {
  const std::uint64_t now = history.generation();
  translate::Place out{conversation, thread, now, 0};
  if (!conversation) return out;
  auto take = [&](const HeldPlace& held) {
    out.capture = held.capture;
    out.conversation_id = held.conversation;
    // A thread of the history before the replacement is not this one's.
    if (held.retaken && thread && !held.threads.contains(*thread)) out.thread_id = held.guess;
    out.generation = held.generation;
  };
  // Copied out only when it must be taken again, which needs the history.
  std::optional<HeldPlace> stale;
  bool held = false;
  state.with([&](Inner& in) {
    if (!in.place) return;
    if (capture != 0 ? in.place->capture != capture : in.place->given != *conversation) return;
    held = true;
    if (in.place->generation == now) {
      take(*in.place);
    } else {
      stale = in.place;
    }
  });
  if (capture != 0 && !held) {
    // A newer capture has taken the popup's place, or it holds none: nothing
    // tells where this capture's conversation stands in the history now, and
    // its ids may name another conversation's rows there.
    log()->warn("the history was replaced and the popup no longer holds capture {}: its answer is not filed", capture);
    return translate::Place{std::nullopt, std::nullopt, now, capture};
  }
  if (!stale) return out;
  // The history was wiped or restored since: the conversation is filed again
  // and its thread guessed again, as a new capture would.
  auto again = detect_thread(history, stale->context, stale->text, stale->language);
  if (!again) return translate::Place{std::nullopt, std::nullopt, now, stale->capture};
  stale->conversation = again->first;
  stale->guess = again->second;
  stale->threads.clear();
  if (stale->guess) stale->threads.insert(*stale->guess);
  stale->generation = now;
  stale->retaken = true;
  log()->info("the history was replaced: the popup's conversation is now {}", stale->conversation);
  state.with([&](Inner& in) {
    if (in.place && in.place->capture == stale->capture) in.place = *stale;
  });
  take(*stale);
  return out;
}

void filed_in(PopupState& state, const translate::Place& place, std::int64_t thread) {
  if (place.capture == 0) return;
  state.with([&](Inner& in) {
    if (in.place && in.place->capture == place.capture && in.place->generation == place.generation) {
      in.place->threads.insert(thread);
    }
  });
}

translate::Placing placing(PopupState& state, history::History& history) {
  return translate::Placing{
      [&state, &history](std::optional<std::int64_t> conversation, std::optional<std::int64_t> thread,
                         std::uint64_t capture) { return place(state, history, conversation, thread, capture); },
      [&state](const translate::Place& p, std::int64_t thread) { filed_in(state, p, thread); }};
}

}  // namespace sorvane::popup
