// Meetings that were listened to, and the sentences heard in them.
#include "history/history.hpp"

#include <algorithm>
#include <utility>

namespace sorvane::history {

namespace meetings {

void to_json(Json& j, const MeetingInfo& m) {
  j = Json{{"id", m.id},
           {"app", m.app},
           {"startedAt", m.started_at},
           {"endedAt", m.ended_at ? Json(*m.ended_at) : Json(nullptr)},
           {"sentences", m.sentences}};
}

void to_json(Json& j, const Sentence& s) {
  j = Json{{"id", s.id},
           {"startMs", s.start_ms},
           {"endMs", s.end_ms},
           {"lang", s.lang},
           {"source", s.source},
           {"translation", s.translation ? Json(*s.translation) : Json(nullptr)}};
}

Json sentences_json(const Sentences& rows) {
  Json list(Json::value_t::array);
  auto& items = list.get_ref<Json::array_t&>();
  items.reserve(rows.size());
  for (const auto& s : rows) items.emplace_back(*s);
  return list;
}

}  // namespace meetings

namespace {
using db::Int;
using db::MaybeInt;
using db::MaybeText;
using db::Text;
}  // namespace

Result<std::int64_t> History::meeting_start(std::string_view listen) {
  auto guard = lock();
  if (auto r = conn_.run("INSERT INTO meetings (id, app, started_at, listen) "
                         "VALUES (max(?3, ifnull((SELECT max(id) FROM meetings), 0)) + 1, '', ?1, ?2)",
                         now_ms(), listen, given(Ids::Meetings));
      !r) {
    return std::unexpected(r.error());
  }
  const std::int64_t id = note_given(Ids::Meetings, conn_.last_insert_rowid());
  recording_.insert(id);
  return id;
}

Result<void> History::meeting_set_app(std::int64_t meeting_id, std::string_view app) {
  auto guard = lock();
  return conn_.run("UPDATE meetings SET app = ?2 WHERE id = ?1", meeting_id, app);
}

Result<std::int64_t> History::sentence_add(std::int64_t meeting_id, std::int64_t start_ms, std::int64_t end_ms,
                                           std::string_view lang, std::string_view source) {
  auto guard = lock();
  if (auto r = conn_.run(
          "INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source)\n"
          "             VALUES (max(?6, ifnull((SELECT max(id) FROM meeting_sentences), 0)) + 1, ?1, ?2, ?3, ?4, ?5)",
          meeting_id, start_ms, end_ms, lang, source, given(Ids::Sentences));
      !r) {
    meeting_cache_.reset();
    return std::unexpected(r.error());
  }
  const std::int64_t id = note_given(Ids::Sentences, conn_.last_insert_rowid());
  if (meeting_cache_ && meeting_cache_->meeting_id == meeting_id) {
    // Readers may hold the old rows: the new one goes into a copy of the list
    // (of pointers: thousands of them cost far less than reading the rows back).
    auto rows = std::make_shared<meetings::Sentences>(*meeting_cache_->rows);
    auto sentence = std::make_shared<const meetings::Sentence>(
        meetings::Sentence{id, start_ms, end_ms, std::string(lang), std::string(source), std::nullopt});
    auto at = std::ranges::upper_bound(*rows, std::pair(start_ms, id), std::less<>(),
                                       [](const auto& s) { return std::pair(s->start_ms, s->id); });
    rows->insert(at, std::move(sentence));
    meeting_cache_->rows = std::move(rows);
  }
  return id;
}

Result<bool> History::sentence_translated(std::int64_t sentence_id, std::string_view translation,
                                          std::string_view translator) {
  auto guard = lock();
  // Sentences are written only by the meeting that heard them, so a sentence
  // id given before the last wipe or restore is one of the history before.
  if (sentence_id <= sentences_before_replaced_) return false;
  bool found_row = false;
  auto stored = conn_.transaction([&]() -> Result<void> {
    if (auto r = conn_.run("UPDATE meeting_sentences SET translation = ?2 WHERE id = ?1", sentence_id, translation);
        !r) {
      return r;
    }
    found_row = conn_.changes() > 0;
    if (!found_row) return {};
    return conn_.run(
        "UPDATE meetings SET translator = ?2 WHERE id = (SELECT meeting_id FROM meeting_sentences WHERE id = ?1)",
        sentence_id, translator);
  });
  if (!stored) {
    meeting_cache_.reset();
    return std::unexpected(stored.error());
  }
  if (!found_row || !meeting_cache_) return found_row;
  const auto& cached = *meeting_cache_->rows;
  // Translations come for recent sentences: the search starts from the end.
  auto found = std::find_if(cached.rbegin(), cached.rend(), [&](const auto& s) { return s->id == sentence_id; });
  if (found == cached.rend()) return true;  // a sentence of another meeting
  auto rows = std::make_shared<meetings::Sentences>(cached);
  auto changed = std::make_shared<meetings::Sentence>(**found);
  changed->translation = std::string(translation);
  (*rows)[static_cast<std::size_t>(cached.rend() - found - 1)] = std::move(changed);
  meeting_cache_->rows = std::move(rows);
  return true;
}

Result<void> History::meeting_end(std::int64_t meeting_id) {
  auto guard = lock();
  // Ended whatever the outcome below: a meeting that could not be closed is
  // no longer recorded either.
  recording_.erase(meeting_id);
  auto heard = conn_.one<Int>("SELECT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = ?1)", meeting_id);
  if (!heard) return std::unexpected(heard.error());
  if (*heard && std::get<0>(**heard) != 0) {
    return conn_.run("UPDATE meetings SET ended_at = ?2 WHERE id = ?1", meeting_id, now_ms());
  }
  meeting_cache_.reset();
  return conn_.run("DELETE FROM meetings WHERE id = ?1", meeting_id);
}

Result<std::int64_t> History::meetings_close_unfinished() {
  auto guard = lock();
  meeting_cache_.reset();
  if (auto r = conn_.run(
          "DELETE FROM meetings WHERE ended_at IS NULL\n"
          "               AND NOT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = meetings.id)");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = conn_.run(
          "UPDATE meetings SET ended_at = started_at\n"
          "               + (SELECT MAX(end_ms) FROM meeting_sentences WHERE meeting_id = meetings.id)\n"
          "             WHERE ended_at IS NULL");
      !r) {
    return std::unexpected(r.error());
  }
  return conn_.changes();
}

Result<void> History::meeting_delete(std::int64_t meeting_id) {
  auto guard = lock();
  meeting_cache_.reset();
  return conn_.run("DELETE FROM meetings WHERE id = ?1", meeting_id);
}

Result<std::vector<meetings::MeetingInfo>> History::meetings() {
  auto guard = lock();
  auto st = conn_.query(
      "SELECT m.id, m.app, m.started_at, m.ended_at,\n"
      "                    (SELECT COUNT(*) FROM meeting_sentences s WHERE s.meeting_id = m.id)\n"
      "             FROM meetings m ORDER BY m.started_at DESC, m.id DESC");
  if (!st) return std::unexpected(st.error());
  return st->collect<Int, Text, Int, MaybeInt, Int>([](Int id, Text app, Int started, MaybeInt ended, Int count) {
    return meetings::MeetingInfo{id, std::move(app), started, ended, count};
  });
}

Result<std::shared_ptr<const meetings::Sentences>> History::meeting_sentences(std::int64_t meeting_id) {
  auto guard = lock();
  if (meeting_cache_ && meeting_cache_->meeting_id == meeting_id) return meeting_cache_->rows;
  auto known = conn_.one<Int>("SELECT 1 FROM meetings WHERE id = ?1", meeting_id);
  if (!known) return std::unexpected(known.error());
  if (!*known) return nullptr;
  auto st = conn_.query(
      "SELECT id, start_ms, end_ms, lang, source, translation FROM meeting_sentences\n"
      "             WHERE meeting_id = ?1 ORDER BY start_ms, id",
      meeting_id);
  if (!st) return std::unexpected(st.error());
  auto read = st->collect<Int, Int, Int, Text, Text, MaybeText>(
      [](Int id, Int start, Int end, Text lang, Text source, MaybeText translation) {
        return meetings::Sentence{id, start, end, std::move(lang), std::move(source), std::move(translation)};
      });
  if (!read) return std::unexpected(read.error());
  // One block for all the rows read, each row's pointer sharing it.
  auto block = std::make_shared<const std::vector<meetings::Sentence>>(std::move(*read));
  auto rows = std::make_shared<meetings::Sentences>();
  rows->reserve(block->size());
  for (const auto& s : *block) rows->emplace_back(block, &s);
  meeting_cache_ = MeetingRows{meeting_id, std::move(rows)};
  return meeting_cache_->rows;
}

}  // namespace sorvane::history
