// The schema of "history.db" and the steps that bring a file of any older
// version to the current one. The schema is a file format: old files are
// upgraded in place and old backups can be restored, so every step stays as
// it was first written, including columns nothing uses any more.
#include <sqlite3.h>

#include <array>
#include <string>

#include "framework/logging.hpp"
#include "history/history.hpp"

namespace sorvane::history {
namespace {

constexpr std::array<const char*, kSchemaVersion> kSteps = {
    // 1: conversations, threads, messages, thread corrections
    R"sql(
CREATE TABLE conversations (
    id INTEGER PRIMARY KEY,
    app TEXT NOT NULL,
    name TEXT NOT NULL,
    workspace TEXT NOT NULL DEFAULT '',
    last_active INTEGER NOT NULL,
    UNIQUE (app, name, workspace)
);
CREATE TABLE threads (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_active INTEGER NOT NULL
);
CREATE INDEX threads_by_conversation ON threads (conversation_id, last_active DESC);
CREATE TABLE messages (
    id INTEGER PRIMARY KEY,
    thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
    direction TEXT NOT NULL,
    source TEXT NOT NULL,
    result TEXT NOT NULL,
    back TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    prompt_version INTEGER NOT NULL DEFAULT 0,
    first_token_ms INTEGER,
    total_ms INTEGER,
    created_at INTEGER NOT NULL
);
CREATE INDEX messages_by_thread ON messages (thread_id, created_at);
CREATE TABLE thread_corrections (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL,
    from_thread INTEGER,
    to_thread INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
)sql",
    // 2: personal glossary
    R"sql(
CREATE TABLE glossary_terms (
    id INTEGER PRIMARY KEY,
    ja TEXT NOT NULL,
    vi TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    UNIQUE (ja, vi)
);
)sql",
    // 3: thread summaries (reserved) and per-conversation politeness and note
    R"sql(
ALTER TABLE threads ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
ALTER TABLE threads ADD COLUMN summary TEXT NOT NULL DEFAULT '';
ALTER TABLE threads ADD COLUMN summary_messages INTEGER NOT NULL DEFAULT 0;
ALTER TABLE conversations ADD COLUMN keigo TEXT NOT NULL DEFAULT '';
ALTER TABLE conversations ADD COLUMN note TEXT NOT NULL DEFAULT '';
)sql",
    // 4: feedback mark (reserved)
    R"sql(
ALTER TABLE messages ADD COLUMN feedback INTEGER NOT NULL DEFAULT 0;
)sql",
    // 5: who wrote the source; until now every user was Vietnamese
    R"sql(
ALTER TABLE messages ADD COLUMN mine INTEGER NOT NULL DEFAULT 1;
UPDATE messages SET mine = 0 WHERE direction = 'ja_vi';
)sql",
    // 6: conversations placed by organisation, workspace and name; Teams rows
    // named after their team become legacy rows of the organisation
    R"sql(
CREATE TABLE conversations_new (
    id INTEGER PRIMARY KEY,
    app TEXT NOT NULL,
    org TEXT NOT NULL DEFAULT '',
    workspace TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL,
    last_active INTEGER NOT NULL,
    keigo TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    legacy INTEGER NOT NULL DEFAULT 0,
    UNIQUE (app, org, workspace, name)
);
INSERT INTO conversations_new (id, app, org, workspace, name, last_active, keigo, note, legacy)
    SELECT id, app,
           CASE WHEN app = 'teams' THEN workspace ELSE '' END,
           CASE WHEN app = 'teams' THEN '' ELSE workspace END,
           name, last_active, keigo, note,
           app = 'teams'
    FROM conversations;
DROP TABLE conversations;
ALTER TABLE conversations_new RENAME TO conversations;
)sql",
    // 7: people as glossary entries, no pinned threads, token counts
    R"sql(
ALTER TABLE glossary_terms ADD COLUMN kind TEXT NOT NULL DEFAULT 'term';
UPDATE threads SET pinned = 0;
INSERT OR IGNORE INTO glossary_terms (ja, vi, note, created_at, kind)
    SELECT name, name,
           trim(note) || CASE keigo WHEN '' THEN '' ELSE char(10) || 'Keigo: ' || keigo END,
           last_active, 'person'
    FROM conversations WHERE trim(note) != '';
ALTER TABLE messages ADD COLUMN input_tokens INTEGER;
ALTER TABLE messages ADD COLUMN cached_tokens INTEGER;
ALTER TABLE messages ADD COLUMN output_tokens INTEGER;
)sql",
    // 8: review verdicts, review issues, writing advice
    R"sql(
ALTER TABLE messages ADD COLUMN verdict TEXT NOT NULL DEFAULT '';
CREATE TABLE review_issues (
    id INTEGER PRIMARY KEY,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    lang TEXT NOT NULL,
    kind TEXT NOT NULL,
    wrong TEXT NOT NULL DEFAULT '',
    fix TEXT NOT NULL DEFAULT '',
    explanation TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL
);
CREATE INDEX review_issues_by_lang ON review_issues (lang, created_at);
CREATE TABLE writing_advice (
    lang TEXT PRIMARY KEY,
    items TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
)sql",
    // 9: target language per source language
    R"sql(
ALTER TABLE conversations ADD COLUMN targets TEXT NOT NULL DEFAULT '';
)sql",
    // 10: meetings and their sentences
    R"sql(
CREATE TABLE meetings (
    id INTEGER PRIMARY KEY,
    app TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER,
    listen TEXT NOT NULL,
    translator TEXT NOT NULL DEFAULT ''
);
CREATE TABLE meeting_sentences (
    id INTEGER PRIMARY KEY,
    meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    lang TEXT NOT NULL,
    source TEXT NOT NULL,
    translation TEXT
);
CREATE INDEX meeting_sentences_by_meeting ON meeting_sentences (meeting_id, start_ms);
)sql",
};

Result<void> run_step(db::Connection& conn, int n) {
  return conn.transaction([&]() -> Result<void> {
    if (auto r = conn.exec(kSteps[static_cast<std::size_t>(n - 1)]); !r) return r;
    const std::string version = "PRAGMA user_version = " + std::to_string(n);
    return conn.exec(version.c_str());
  });
}

}  // namespace

Result<void> migrate(db::Connection& conn) {
  auto version = conn.query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  // user_version is a signed 32-bit field; read it as an unsigned count.
  const auto v = static_cast<std::uint32_t>(*version);
  if (v >= static_cast<std::uint32_t>(kSchemaVersion)) return {};

  // Step 6 drops and renames the conversations table; with foreign keys off
  // the threads that refer to it survive and keep their ids.
  if (auto r = conn.exec("PRAGMA foreign_keys = OFF"); !r) return r;

  Result<void> outcome;
  for (int n = static_cast<int>(v) + 1; n <= kSchemaVersion && outcome; ++n) outcome = run_step(conn, n);
  if (outcome) {
    auto dangling = conn.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!dangling) {
      outcome = std::unexpected(dangling.error());
    } else if (*dangling > 0) {
      framework::logging::logger("sorvane_lib::history")
          ->warn("history: {} rows refer to missing rows after migrating", *dangling);
    }
  }
  auto on = conn.exec("PRAGMA foreign_keys = ON");
  if (!on) return on;
  return outcome;
}

Result<void> add_indexes(db::Connection& conn) {
  auto version = conn.query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (*version != kSchemaVersion) return {};
  // The writing statistics count reviews by direction and time; only reviewed
  // messages carry a verdict, so the index holds only those. It is no step of
  // its own: the file keeps its version, and a reader of that version is not
  // disturbed by an index it does not know.
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS messages_reviewed ON messages (direction, created_at, verdict) "
      "WHERE verdict != ''");
}

}  // namespace sorvane::history
