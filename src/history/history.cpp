#include "history/history.hpp"

#include "history/commands.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>

namespace sorvane::history {

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// ------------------------------------------------------------------ records

namespace {
template <class J>
J tokens_json(const Tokens& t) {
  auto count = [](const std::optional<std::uint64_t>& v) { return v ? J(*v) : J(nullptr); };
  J j = J::object();
  j["input"] = count(t.input);
  j["cached"] = count(t.cached);
  j["output"] = count(t.output);
  return j;
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const Tokens& t) { j = tokens_json<nlohmann::ordered_json>(t); }
void to_json(nlohmann::json& j, const Tokens& t) { j = tokens_json<nlohmann::json>(t); }

// --------------------------------------------------------------- targets

Targets parse_targets(std::string_view text) {
  Targets out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      auto source = lang::text_lang_from_code(piece.substr(0, eq));
      auto target = lang::text_lang_from_code(piece.substr(eq + 1));
      if (source && target) out[*source] = *target;
    }
    if (comma == text.size()) break;
    start = comma + 1;
  }
  return out;
}

std::string format_targets(const Targets& targets) {
  std::string out;
  for (auto l : {lang::TextLang::Vi, lang::TextLang::Ja, lang::TextLang::En}) {
    auto it = targets.find(l);
    if (it == targets.end()) continue;
    if (!out.empty()) out += ',';
    out += lang::code(l);
    out += '=';
    out += lang::code(it->second);
  }
  return out;
}

// ------------------------------------------------------------------- lock

History::Guard::Guard(History& h) : h_(h), exceptions_(std::uncaught_exceptions()) {
  h_.mutex_.lock();
  if (h_.damaged_.load()) {
    std::fputs("history: the store was left damaged by an earlier failure\n", stderr);
    std::abort();
  }
}

History::Guard::~Guard() {
  // Leaving by an exception means the method did not finish its work.
  if (std::uncaught_exceptions() > exceptions_) h_.damaged_.store(true);
  h_.mutex_.unlock();
}

// ------------------------------------------------------------------- open

Result<std::shared_ptr<History>> History::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);  // the open reports the real problem

  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                      SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(conn.error());
  // Schema contents never run functions with side effects, and the schema
  // cannot be edited by hand through this connection.
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  if (auto r = migrate(*conn); !r) return std::unexpected(r.error());
  return std::shared_ptr<History>(new History(path, std::move(*conn)));
}

// ------------------------------------------------------------- row readers

namespace {

Result<ThreadInfo> thread_row(const db::Statement& st) {
  auto id = st.int64(0);
  if (!id) return std::unexpected(id.error());
  auto title = st.text(1);
  if (!title) return std::unexpected(title.error());
  auto last = st.int64(2);
  if (!last) return std::unexpected(last.error());
  return ThreadInfo{*id, std::move(*title), *last};
}

Result<MessageInfo> message_row(const db::Statement& st) {
  MessageInfo m;
  auto direction = st.text(0);
  if (!direction) return std::unexpected(direction.error());
  auto source = st.text(1);
  if (!source) return std::unexpected(source.error());
  auto result = st.text(2);
  if (!result) return std::unexpected(result.error());
  auto mine = st.int64(3);
  if (!mine) return std::unexpected(mine.error());
  return MessageInfo{std::move(*direction), std::move(*source), std::move(*result), *mine != 0};
}

// Reads every row of a statement with `read`; the first failure ends the list.
template <class T, class Read>
Result<std::vector<T>> collect(db::Statement& st, Read read) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto value = read(st);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

std::optional<std::int64_t> to_i64(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(*v > max ? max : *v);
}

}  // namespace

// ------------------------------------------------ conversations and threads

Result<std::int64_t> History::upsert_conversation(std::string_view app, std::string_view org,
                                                  std::string_view workspace, std::string_view name) {
  auto guard = lock();
  if (auto r = conn_.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  auto work = [&]() -> Result<std::int64_t> {
    const std::int64_t now = now_ms();
    {
      auto st = conn_.cached("SELECT id FROM conversations WHERE app = ?1 AND org = ?2 AND workspace = ?3 AND name = ?4");
      if (!st) return std::unexpected(st.error());
      st->bind_all(app, org, workspace, name);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        auto id = st->int64(0);
        if (!id) return std::unexpected(id.error());
        auto up = conn_.cached("UPDATE conversations SET last_active = ?2, legacy = 0 WHERE id = ?1");
        if (!up) return std::unexpected(up.error());
        if (auto r = up->bind_all(*id, now).run(); !r) return std::unexpected(r.error());
        return *id;
      }
    }
    if (app == "teams" && !workspace.empty()) {
      auto st = conn_.cached(
          "SELECT id FROM conversations "
          "WHERE app = 'teams' AND org = ?1 AND workspace = '' AND name = ?2 AND legacy = 1");
      if (!st) return std::unexpected(st.error());
      st->bind_all(org, workspace);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        auto id = st->int64(0);
        if (!id) return std::unexpected(id.error());
        auto up = conn_.cached(
            "UPDATE conversations SET workspace = ?2, name = ?3, last_active = ?4, legacy = 0 WHERE id = ?1");
        if (!up) return std::unexpected(up.error());
        if (auto r = up->bind_all(*id, workspace, name, now).run(); !r) return std::unexpected(r.error());
        return *id;
      }
    }
    auto ins = conn_.cached(
        "INSERT INTO conversations (app, org, workspace, name, last_active) VALUES (?1, ?2, ?3, ?4, ?5) "
        "RETURNING id");
    if (!ins) return std::unexpected(ins.error());
    ins->bind_all(app, org, workspace, name, now);
    auto row = ins->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
    auto id = ins->int64(0);
    if (!id) return std::unexpected(id.error());
    if (auto r = ins->run(); !r) return std::unexpected(r.error());
    return *id;
  };
  auto id = work();
  if (!id) {
    conn_.rollback_if_open();
    return id;
  }
  if (auto r = conn_.exec("COMMIT"); !r) {
    conn_.rollback_if_open();
    return std::unexpected(r.error());
  }
  return id;
}

Result<std::optional<ConversationInfo>> History::conversation(std::int64_t conversation_id) {
  auto guard = lock();
  auto st = conn_.cached("SELECT name, keigo, targets FROM conversations WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind_all(conversation_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto name = st->text(0);
  if (!name) return std::unexpected(name.error());
  auto keigo = st->text(1);
  if (!keigo) return std::unexpected(keigo.error());
  auto targets = st->text(2);
  if (!targets) return std::unexpected(targets.error());
  return ConversationInfo{std::move(*name), prompt::keigo_from_name(*keigo), parse_targets(*targets)};
}

Result<std::vector<ThreadInfo>> History::recent_threads(std::int64_t conversation_id, std::int64_t since,
                                                        std::int64_t limit) {
  auto guard = lock();
  auto st = conn_.cached(
      "SELECT id, title, last_active FROM threads "
      "WHERE conversation_id = ?1 AND last_active >= ?2 AND archived = 0 ORDER BY last_active DESC LIMIT ?3");
  if (!st) return std::unexpected(st.error());
  st->bind_all(conversation_id, since, limit);
  return collect<ThreadInfo>(*st, thread_row);
}

Result<std::optional<ThreadInfo>> History::thread(std::int64_t thread_id) {
  auto guard = lock();
  auto st = conn_.cached("SELECT id, title, last_active FROM threads WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind_all(thread_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto info = thread_row(*st);
  if (!info) return std::unexpected(info.error());
  return std::move(*info);
}

Result<std::vector<MessageInfo>> History::recent_messages(std::int64_t thread_id, std::int64_t limit) {
  auto guard = lock();
  auto st = conn_.cached(
      "SELECT direction, source, result, mine FROM "
      "(SELECT * FROM messages WHERE thread_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2) "
      "ORDER BY created_at, id");
  if (!st) return std::unexpected(st.error());
  st->bind_all(thread_id, limit);
  return collect<MessageInfo>(*st, message_row);
}

Result<void> History::set_conversation_keigo(std::int64_t conversation_id, prompt::Keigo keigo) {
  auto guard = lock();
  auto st = conn_.cached("UPDATE conversations SET keigo = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind_all(conversation_id, prompt::keigo_name(keigo)).run();
}

Result<void> History::set_conversation_target(std::int64_t conversation_id, lang::TextLang source,
                                              lang::TextLang target) {
  auto guard = lock();
  std::string current;
  {
    auto st = conn_.cached("SELECT targets FROM conversations WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind_all(conversation_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto text = st->text(0);
      if (!text) return std::unexpected(text.error());
      current = std::move(*text);
    }
  }
  Targets targets = parse_targets(current);
  targets[source] = target;
  auto st = conn_.cached("UPDATE conversations SET targets = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind_all(conversation_id, format_targets(targets)).run();
}

Result<Usage> History::usage() {
  auto guard = lock();
  auto st = conn_.cached("SELECT MIN(created_at), COUNT(*) FROM messages");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Usage{};
  auto first = st->opt_int64(0);
  if (!first) return std::unexpected(first.error());
  auto count = st->int64(1);
  if (!count) return std::unexpected(count.error());
  return Usage{*first, *count};
}

// ----------------------------------------------------------------- filing

Result<std::int64_t> History::create_thread(std::int64_t conversation_id, std::string_view title) {
  auto guard = lock();
  auto st = conn_.cached(
      "INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (?1, ?2, ?3, ?3)");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind_all(conversation_id, title, now_ms()).run(); !r) return std::unexpected(r.error());
  return conn_.last_insert_rowid();
}

Result<std::int64_t> History::add_message(const NewMessage& m) {
  auto guard = lock();
  const std::int64_t now = now_ms();
  std::int64_t id = 0;
  {
    auto st = conn_.cached(
        "INSERT INTO messages (thread_id, direction, source, result, back, model, prompt_version,\n"
        "                                   first_token_ms, total_ms, created_at, mine, input_tokens, cached_tokens, "
        "output_tokens)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!st) return std::unexpected(st.error());
    st->bind_all(m.thread_id, m.direction, m.source, m.result, m.back, m.model, m.prompt_version, m.first_token_ms,
                 m.total_ms, now, static_cast<std::int64_t>(m.mine ? 1 : 0), to_i64(m.tokens.input),
                 to_i64(m.tokens.cached), to_i64(m.tokens.output));
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    id = conn_.last_insert_rowid();
  }
  auto up = conn_.cached("UPDATE threads SET last_active = ?2 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto r = up->bind_all(m.thread_id, now).run(); !r) return std::unexpected(r.error());
  return id;
}

Result<void> History::save_review(std::int64_t message_id, std::string_view verdict, lang::Lang lang,
                                  const std::vector<review::Issue>& issues) {
  auto guard = lock();
  if (auto r = conn_.exec("BEGIN DEFERRED"); !r) return r;
  auto work = [&]() -> Result<void> {
    auto up = conn_.cached("UPDATE messages SET verdict = ?2 WHERE id = ?1");
    if (!up) return std::unexpected(up.error());
    if (auto r = up->bind_all(message_id, verdict).run(); !r) return r;
    const std::int64_t now = now_ms();
    for (const auto& issue : issues) {
      auto ins = conn_.cached(
          "INSERT INTO review_issues (message_id, lang, kind, wrong, fix, explanation, created_at)\n"
          "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      if (!ins) return std::unexpected(ins.error());
      ins->bind_all(message_id, lang::code(lang), issue.kind, issue.wrong, issue.fix, issue.explanation, now);
      if (auto r = ins->run(); !r) return r;
    }
    return conn_.exec("COMMIT");
  };
  auto r = work();
  if (!r) conn_.rollback_if_open();
  return r;
}

// ----------------------------------------------------------------- commands

std::expected<nlohmann::json, std::string> conversation_keigo_set(History& history, std::int64_t conversation_id,
                                                                  prompt::Keigo keigo) {
  if (auto r = history.set_conversation_keigo(conversation_id, keigo); !r) return std::unexpected(r.error().message);
  return nlohmann::json(nullptr);
}

std::expected<nlohmann::json, std::string> conversation_target_set(History& history, std::int64_t conversation_id,
                                                                   lang::TextLang source, lang::TextLang target) {
  if (auto r = history.set_conversation_target(conversation_id, source, target); !r) {
    return std::unexpected(r.error().message);
  }
  return nlohmann::json(nullptr);
}

}  // namespace sorvane::history
