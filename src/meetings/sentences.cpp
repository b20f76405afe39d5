// Heard sentences: which go to the AI, each one filed and shown, the wait for
// the speech service's own translation, and the queue that hands sentences to
// the meeting's sentence translator.
//
// Threads: sentences and translation fragments are handled on the output
// reader's thread; the end of a sentence's wait runs on the blocking pool from
// the meeting's clock; the queue is read on the sentence translator's thread.
#include "meetings/meeting.hpp"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/logging.hpp"
#include "meetings/meeting_parts.hpp"
#include "text/utf8.hpp"

namespace sorvane::meeting {
using std::chrono::duration_cast;
using namespace std::chrono_literals;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

constexpr auto kTranslationWait = 6s;

std::int64_t to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double ms = std::trunc(seconds * 1000.0);
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

// ---------------------------------------------------------------- queue

void PendingQueue::push(Pending p) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(p));
  }
  cv_.notify_one();
}

std::optional<Pending> PendingQueue::pop() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  Pending p = std::move(items_.front());
  items_.pop_front();
  return p;
}

void PendingQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------- rules

bool backchannel(std::string_view text) {
  std::u32string kept;
  for (char32_t c : text::decode(text)) {
    if (g_unichar_isalnum(static_cast<gunichar>(c)) || g_unichar_isspace(static_cast<gunichar>(c))) kept.push_back(c);
  }
  auto space = [](char32_t c) { return g_unichar_isspace(static_cast<gunichar>(c)) != 0; };
  bool cjk = false;
  std::size_t chars = 0, words = 0;
  bool in_word = false;
  for (char32_t c : kept) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF66 && c <= 0xFF9F)) {
      cjk = true;
    }
    if (space(c)) {
      in_word = false;
    } else {
      ++chars;
      if (!in_word) ++words;
      in_word = true;
    }
  }
  return cjk ? chars < 3 : words < 2;
}

bool translate_rule(const std::optional<std::string>& lang, lang::Lang user, std::string_view text) {
  if (!lang) return false;
  const bool other = (*lang == "ja" && user == lang::Lang::Vi) || (*lang == "vi" && user == lang::Lang::Ja);
  return other && !backchannel(text);
}

// ---------------------------------------------------------------- sentences

void Meetings::on_final(std::int64_t id, const Heard& h, const SenderRef& sender) {
  const bool translate = translate_rule(h.lang, s_.language(), h.text);
  const std::int64_t start_ms = to_ms(h.start), end_ms = to_ms(h.end);
  auto row = s_.history->sentence_add(id, start_ms, end_ms, h.lang.value_or(""), h.text);
  if (!row) {
    log()->warn("could not file a sentence: {}", row.error().message);
    return;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", h.end - h.start);
  log()->info("sentence {} heard: {} s of speech, {} chars, {}", *row, seconds, text::char_count(h.text),
              h.lang ? framework::logging::hide_and_cut(*h.lang, 16) : std::string("-"));
  s_.emit(shown::sentence(*row, h.lang, h.text, start_ms, end_ms, translate));
  if (!h.lang || !translate) {
    sender->send({*row, h.text, ""});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const auto now = s_.clock->now();
    inner_.awaited[h.seq] = Awaited{now, *row, false, now, h.text, *h.lang};
  }
  await_service(h.seq, *row, sender, kTranslationWait);
}

void Meetings::await_service(std::uint64_t seq, std::int64_t row, SenderRef sender, Clock::Duration delay) {
  auto self = shared_from_this();
  after(delay, [self, seq, row, sender] {
    std::optional<Awaited> quiet;
    Clock::Duration left{};
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->inner_.awaited.find(seq);
      // Translated meanwhile, handed over at the meeting's end, or replaced by a later sentence.
      if (it == self->inner_.awaited.end() || it->second.id != row) return;
      left = it->second.last + kTranslationWait - self->s_.clock->now();
      if (left <= Clock::Duration::zero()) {
        quiet = std::move(it->second);
        self->inner_.awaited.erase(it);
      }
    }
    if (!quiet) {
      // A fragment came meanwhile: the service is given the wait again from it.
      self->await_service(seq, row, sender, left);
      return;
    }
    if (quiet->started) {
      log()->warn("the translation from Soniox of sentence {} stopped part-way: the AI translates it", row);
    } else {
      log()->warn("no translation from Soniox for sentence {}: the AI translates it", row);
    }
    sender->send({row, std::move(quiet->text), std::move(quiet->lang)});
  });
}

void Meetings::hand_over_awaited(std::int64_t meeting_id, const SenderRef& sender) {
  std::map<std::uint64_t, Awaited> left;
  {
    std::lock_guard lock(mutex_);
    if (inner_.state.meeting_id != meeting_id) return;
    left.swap(inner_.awaited);
  }
  for (auto& [seq, a] : left) {
    if (a.started) {
      log()->warn("the meeting ended before Soniox finished translating sentence {}: the AI translates it", a.id);
    } else {
      log()->warn("the meeting ended before Soniox translated sentence {}: the AI translates it", a.id);
    }
    sender->send({a.id, std::move(a.text), std::move(a.lang)});
  }
}

void Meetings::on_translation(const Heard& h) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = inner_.awaited.find(h.seq);
    if (it == inner_.awaited.end()) return;
    if (!it->second.started) {
      const auto waited = duration_cast<std::chrono::milliseconds>(s_.clock->now() - it->second.since).count();
      log()->info("sentence {} translated by soniox from {} ms after it was heard", it->second.id, waited);
      it->second.started = true;
    }
    it->second.last = s_.clock->now();
    id = it->second.id;
    if (h.done) inner_.awaited.erase(it);
  }
  if (!h.done) {
    s_.emit(shown::translation_delta(id, h.text));
    return;
  }
  if (auto stored = s_.history->sentence_translated(id, h.text, "soniox"); !stored) {
    log()->warn("could not file a translation: {}", stored.error().message);
  } else if (!*stored) {
    log()->info("sentence {} is no longer in the history: its translation is not stored", id);
  }
  s_.emit(shown::translation(id, h.text, "soniox"));
}

}  // namespace sorvane::meeting
