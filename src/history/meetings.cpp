// Meetings that were listened to, and the sentences heard in them.
#include "history/history.hpp"

namespace sorvane::history {

namespace meetings {

void to_json(nlohmann::json& j, const MeetingInfo& m) {
  j = nlohmann::json{{"id", m.id},
                     {"app", m.app},
                     {"startedAt", m.started_at},
                     {"endedAt", m.ended_at ? nlohmann::json(*m.ended_at) : nlohmann::json(nullptr)},
                     {"sentences", m.sentences}};
}

void to_json(nlohmann::json& j, const Sentence& s) {
  j = nlohmann::json{{"id", s.id},
                     {"startMs", s.start_ms},
                     {"endMs", s.end_ms},
                     {"lang", s.lang},
                     {"source", s.source},
                     {"translation", s.translation ? nlohmann::json(*s.translation) : nlohmann::json(nullptr)}};
}

}  // namespace meetings

Result<std::int64_t> History::meeting_start(std::string_view listen) {
  auto guard = lock();
  auto st = conn_.cached("INSERT INTO meetings (app, started_at, listen) VALUES ('', ?1, ?2)");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind_all(now_ms(), listen).run(); !r) return std::unexpected(r.error());
  return conn_.last_insert_rowid();
}

Result<void> History::meeting_set_app(std::int64_t meeting_id, std::string_view app) {
  auto guard = lock();
  auto st = conn_.cached("UPDATE meetings SET app = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind_all(meeting_id, app).run();
}

Result<std::int64_t> History::sentence_add(std::int64_t meeting_id, std::int64_t start_ms, std::int64_t end_ms,
                                           std::string_view lang, std::string_view source) {
  auto guard = lock();
  auto st = conn_.cached(
      "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind_all(meeting_id, start_ms, end_ms, lang, source).run(); !r) return std::unexpected(r.error());
  return conn_.last_insert_rowid();
}

Result<void> History::sentence_translated(std::int64_t sentence_id, std::string_view translation,
                                          std::string_view translator) {
  auto guard = lock();
  if (auto r = conn_.exec("BEGIN DEFERRED"); !r) return r;
  auto work = [&]() -> Result<void> {
    {
      auto st = conn_.cached("UPDATE meeting_sentences SET translation = ?2 WHERE id = ?1");
      if (!st) return std::unexpected(st.error());
      if (auto r = st->bind_all(sentence_id, translation).run(); !r) return r;
    }
    auto st = conn_.cached(
        "UPDATE meetings SET translator = ?2 WHERE id = (SELECT meeting_id FROM meeting_sentences WHERE id = ?1)");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind_all(sentence_id, translator).run(); !r) return r;
    return conn_.exec("COMMIT");
  };
  auto r = work();
  if (!r) conn_.rollback_if_open();
  return r;
}

Result<void> History::meeting_end(std::int64_t meeting_id) {
  auto guard = lock();
  bool heard = false;
  {
    auto st = conn_.cached("SELECT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = ?1)");
    if (!st) return std::unexpected(st.error());
    st->bind_all(meeting_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto v = st->int64(0);
      if (!v) return std::unexpected(v.error());
      heard = *v != 0;
    }
  }
  if (heard) {
    auto st = conn_.cached("UPDATE meetings SET ended_at = ?2 WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    return st->bind_all(meeting_id, now_ms()).run();
  }
  auto st = conn_.cached("DELETE FROM meetings WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind_all(meeting_id).run();
}

Result<std::int64_t> History::meetings_close_unfinished() {
  auto guard = lock();
  {
    auto st = conn_.cached(
        "DELETE FROM meetings WHERE ended_at IS NULL\n"
        "               AND NOT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = meetings.id)");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  auto st = conn_.cached(
      "UPDATE meetings SET ended_at = started_at\n"
      "               + (SELECT MAX(end_ms) FROM meeting_sentences WHERE meeting_id = meetings.id)\n"
      "             WHERE ended_at IS NULL");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return conn_.changes();
}

Result<void> History::meeting_delete(std::int64_t meeting_id) {
  auto guard = lock();
  auto st = conn_.cached("DELETE FROM meetings WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind_all(meeting_id).run();
}

Result<std::vector<meetings::MeetingInfo>> History::meetings() {
  auto guard = lock();
  auto st = conn_.cached(
      "SELECT m.id, m.app, m.started_at, m.ended_at,\n"
      "                    (SELECT COUNT(*) FROM meeting_sentences s WHERE s.meeting_id = m.id)\n"
      "             FROM meetings m ORDER BY m.started_at DESC, m.id DESC");
  if (!st) return std::unexpected(st.error());
  std::vector<meetings::MeetingInfo> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = st->int64(0);
    auto app = st->text(1);
    auto started = st->int64(2);
    auto ended = st->opt_int64(3);
    auto count = st->int64(4);
    if (!id) return std::unexpected(id.error());
    if (!app) return std::unexpected(app.error());
    if (!started) return std::unexpected(started.error());
    if (!ended) return std::unexpected(ended.error());
    if (!count) return std::unexpected(count.error());
    out.push_back(meetings::MeetingInfo{*id, std::move(*app), *started, *ended, *count});
  }
}

Result<std::optional<std::vector<meetings::Sentence>>> History::meeting_sentences(std::int64_t meeting_id) {
  auto guard = lock();
  {
    auto st = conn_.cached("SELECT 1 FROM meetings WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind_all(meeting_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
  }
  auto st = conn_.cached(
      "SELECT id, start_ms, end_ms, lang, source, translation FROM meeting_sentences\n"
      "             WHERE meeting_id = ?1 ORDER BY start_ms, id");
  if (!st) return std::unexpected(st.error());
  st->bind_all(meeting_id);
  std::vector<meetings::Sentence> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = st->int64(0);
    auto start = st->int64(1);
    auto end = st->int64(2);
    auto lang = st->text(3);
    auto source = st->text(4);
    auto translation = st->opt_text(5);
    if (!id) return std::unexpected(id.error());
    if (!start) return std::unexpected(start.error());
    if (!end) return std::unexpected(end.error());
    if (!lang) return std::unexpected(lang.error());
    if (!source) return std::unexpected(source.error());
    if (!translation) return std::unexpected(translation.error());
    out.push_back(meetings::Sentence{*id, *start, *end, std::move(*lang), std::move(*source), std::move(*translation)});
  }
}

}  // namespace sorvane::history
