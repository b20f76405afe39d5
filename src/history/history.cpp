#include "history/history.hpp"

#include "history/commands.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>

#include "framework/logging.hpp"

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

// -------------------------------------------------------------- ids given

std::int64_t History::note_given(Ids t, std::int64_t id) {
  auto& highest = given_[static_cast<std::size_t>(t)];
  if (id > highest) highest = id;
  return id;
}

void History::note_ids_in_file() {
  // In the order of `Ids`.
  constexpr std::array<const char*, static_cast<std::size_t>(Ids::Count)> kTables = {
      "conversations", "threads", "messages", "glossary_terms", "review_issues", "meetings", "meeting_sentences"};
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    const std::string sql = std::string("SELECT ifnull(max(id), 0) FROM ") + kTables[i];
    if (auto highest = conn_.query_int64(sql.c_str())) {
      note_given(static_cast<Ids>(i), *highest);
    } else {
      framework::logging::logger("sorvane_lib::history")
          ->warn("history: could not read the highest id of {}: {}", kTables[i], highest.error().message);
    }
  }
}

std::uint64_t History::generation() { return generation_.load(); }

std::optional<DbError> History::replaced_since(std::optional<std::uint64_t> generation) const {
  if (!generation || *generation == generation_.load()) return std::nullopt;
  return DbError{kHistoryReplaced, "the history was replaced"};
}

void History::replaced() {
  sentences_before_replaced_ = given(Ids::Sentences);
  generation_.fetch_add(1);
}


// ------------------------------------------------------------------- open

namespace {

// The folder that holds the store: created owner-only (each missing level
// 0700, whatever the umask) and tightened to 0700 when it already exists,
// since it is the application's own data folder.
void make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    make_private_folder(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;  // the open reports the real problem
  }
}

// The store and its companions owner-only: the database file is created 0600
// before SQLite opens it (SQLite gives its -wal and -shm the mode of the
// database file), and existing files are tightened.
void make_private_files(const std::filesystem::path& db) {
  int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = db.string() + suffix;
    struct stat st {};
    if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::chmod(companion.c_str(), 0600);
    }
  }
}

}  // namespace

void remove_restore_leftovers(const std::filesystem::path& db) {
  const std::string name = db.filename().string();
  const std::string scratch = name + ".restore-", before = name + ".before-restore-";
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (std::filesystem::directory_iterator it(db.has_parent_path() ? db.parent_path() : ".", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(scratch) || entry.starts_with(before)) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) std::filesystem::remove(p, ec);
}

Result<std::shared_ptr<History>> History::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    make_private_folder(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
  }
  make_private_files(path);

  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                      SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(conn.error());
  // A short lock held by another program (a backup tool) is waited out.
  constexpr int kBusyTimeoutMs = 5000;
  sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);
  // Schema contents never run functions with side effects, and the schema
  // cannot be edited by hand through this connection.
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  // With the write-ahead log a commit need not wait for the disk: the file
  // stays consistent after a crash, and only the last commits before a power
  // cut can be lost. Glossary edits and the like run on the main thread,
  // where a flush to disk per commit is felt.
  if (auto r = conn->exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  if (auto r = migrate(*conn); !r) return std::unexpected(r.error());
  if (auto r = add_indexes(*conn); !r) {
    // Only the statistics are slower without it.
    framework::logging::logger("sorvane_lib::history")->warn("history: could not add an index: {}", r.error().message);
  }
  // The live database opened cleanly: copies left by a restore that was
  // interrupted are no longer needed (they hold the whole history).
  remove_restore_leftovers(path);
  std::shared_ptr<History> history(new History(path, std::move(*conn)));
  history->note_ids_in_file();  // nothing else reaches the store yet: no lock is needed
  return history;
}

// ------------------------------------------------------------- row readers

namespace {

using db::Int;
using db::MaybeInt;
using db::Text;

ThreadInfo make_thread(Int id, Text title, Int last_active) { return ThreadInfo{id, std::move(title), last_active}; }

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
  return conn_.transaction([&]() -> Result<std::int64_t> {
    const std::int64_t now = now_ms();
    {
      auto found = conn_.one<Int>("SELECT id FROM conversations WHERE app = ?1 AND org = ?2 AND workspace = ?3 AND name = ?4",
                                  app, org, workspace, name);
      if (!found) return std::unexpected(found.error());
      if (*found) {
        auto [id] = **found;
        if (auto r = conn_.run("UPDATE conversations SET last_active = ?2, legacy = 0 WHERE id = ?1", id, now); !r) {
          return std::unexpected(r.error());
        }
        return id;
      }
    }
    if (app == "teams" && !workspace.empty()) {
      auto found = conn_.one<Int>(
          "SELECT id FROM conversations "
          "WHERE app = 'teams' AND org = ?1 AND workspace = '' AND name = ?2 AND legacy = 1",
          org, workspace);
      if (!found) return std::unexpected(found.error());
      if (*found) {
        auto [id] = **found;
        if (auto r = conn_.run(
                "UPDATE conversations SET workspace = ?2, name = ?3, last_active = ?4, legacy = 0 WHERE id = ?1", id,
                workspace, name, now);
            !r) {
          return std::unexpected(r.error());
        }
        return id;
      }
    }
    auto inserted = conn_.returning<Int>(
        "INSERT INTO conversations (id, app, org, workspace, name, last_active) "
        "VALUES (max(?6, ifnull((SELECT max(id) FROM conversations), 0)) + 1, ?1, ?2, ?3, ?4, ?5) RETURNING id",
        app, org, workspace, name, now, given(Ids::Conversations));
    if (!inserted) return std::unexpected(inserted.error());
    return note_given(Ids::Conversations, std::get<0>(*inserted));
  });
}

Result<std::optional<ConversationInfo>> History::conversation(std::int64_t conversation_id) {
  auto guard = lock();
  auto row = conn_.one<Text, Text, Text>("SELECT name, keigo, targets FROM conversations WHERE id = ?1", conversation_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto& [name, keigo, targets] = **row;
  return ConversationInfo{std::move(name), prompt::keigo_from_name(keigo), parse_targets(targets)};
}

Result<std::vector<ThreadInfo>> History::recent_threads(std::int64_t conversation_id, std::int64_t since,
                                                        std::int64_t limit) {
  auto guard = lock();
  auto st = conn_.query(
      "SELECT id, title, last_active FROM threads "
      "WHERE conversation_id = ?1 AND last_active >= ?2 AND archived = 0 ORDER BY last_active DESC LIMIT ?3",
      conversation_id, since, limit);
  if (!st) return std::unexpected(st.error());
  return st->collect<Int, Text, Int>(make_thread);
}

Result<std::optional<ThreadInfo>> History::thread(std::int64_t thread_id) {
  auto guard = lock();
  auto row = conn_.one<Int, Text, Int>("SELECT id, title, last_active FROM threads WHERE id = ?1", thread_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return std::apply(make_thread, std::move(**row));
}

Result<std::vector<MessageInfo>> History::recent_messages(std::int64_t thread_id, std::int64_t limit) {
  auto guard = lock();
  auto st = conn_.query(
      "SELECT direction, source, result, mine FROM "
      "(SELECT * FROM messages WHERE thread_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2) "
      "ORDER BY created_at, id",
      thread_id, limit);
  if (!st) return std::unexpected(st.error());
  return st->collect<Text, Text, Text, Int>([](Text direction, Text source, Text result, Int mine) {
    return MessageInfo{std::move(direction), std::move(source), std::move(result), mine != 0};
  });
}

Result<void> History::set_conversation_keigo(std::int64_t conversation_id, prompt::Keigo keigo,
                                             std::optional<std::uint64_t> generation) {
  auto guard = lock();
  if (auto refused = replaced_since(generation)) return std::unexpected(*refused);
  return conn_.run("UPDATE conversations SET keigo = ?2 WHERE id = ?1", conversation_id, prompt::keigo_name(keigo));
}

Result<void> History::set_conversation_target(std::int64_t conversation_id, lang::TextLang source,
                                              lang::TextLang target, std::optional<std::uint64_t> generation) {
  auto guard = lock();
  if (auto refused = replaced_since(generation)) return std::unexpected(*refused);
  auto row = conn_.one<Text>("SELECT targets FROM conversations WHERE id = ?1", conversation_id);
  if (!row) return std::unexpected(row.error());
  Targets targets = parse_targets(*row ? std::string_view(std::get<0>(**row)) : std::string_view());
  targets[source] = target;
  return conn_.run("UPDATE conversations SET targets = ?2 WHERE id = ?1", conversation_id, format_targets(targets));
}

Result<Usage> History::usage() {
  auto guard = lock();
  auto row = conn_.one<MaybeInt, Int>("SELECT MIN(created_at), COUNT(*) FROM messages");
  if (!row) return std::unexpected(row.error());
  if (!*row) return Usage{};
  auto [first, count] = **row;
  return Usage{first, count};
}

// ----------------------------------------------------------------- filing

Result<std::int64_t> History::create_thread(std::int64_t conversation_id, std::string_view title,
                                            std::optional<std::uint64_t> generation) {
  auto guard = lock();
  if (auto refused = replaced_since(generation)) return std::unexpected(*refused);
  if (auto r = conn_.run("INSERT INTO threads (id, conversation_id, title, created_at, last_active) "
                         "VALUES (max(?4, ifnull((SELECT max(id) FROM threads), 0)) + 1, ?1, ?2, ?3, ?3)",
                         conversation_id, title, now_ms(), given(Ids::Threads));
      !r) {
    return std::unexpected(r.error());
  }
  return note_given(Ids::Threads, conn_.last_insert_rowid());
}

Result<std::int64_t> History::add_message(const NewMessage& m, std::optional<std::uint64_t> generation) {
  auto guard = lock();
  if (auto refused = replaced_since(generation)) return std::unexpected(*refused);
  const std::int64_t now = now_ms();
  if (auto r = conn_.run(
          "INSERT INTO messages (id, thread_id, direction, source, result, back, model, prompt_version,\n"
          "                                   first_token_ms, total_ms, created_at, mine, input_tokens, cached_tokens, "
          "output_tokens)\n"
          "             VALUES (max(?15, ifnull((SELECT max(id) FROM messages), 0)) + 1,\n"
          "                     ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
          m.thread_id, m.direction, m.source, m.result, m.back, m.model, m.prompt_version, m.first_token_ms,
          m.total_ms, now, static_cast<std::int64_t>(m.mine ? 1 : 0), to_i64(m.tokens.input),
          to_i64(m.tokens.cached), to_i64(m.tokens.output), given(Ids::Messages));
      !r) {
    return std::unexpected(r.error());
  }
  const std::int64_t id = note_given(Ids::Messages, conn_.last_insert_rowid());
  if (auto r = conn_.run("UPDATE threads SET last_active = ?2 WHERE id = ?1", m.thread_id, now); !r) {
    return std::unexpected(r.error());
  }
  return id;
}

Result<void> History::save_review(std::int64_t message_id, std::string_view verdict, lang::Lang lang,
                                  const std::vector<review::Issue>& issues, std::optional<std::uint64_t> generation) {
  auto guard = lock();
  if (auto refused = replaced_since(generation)) return std::unexpected(*refused);
  std::int64_t highest = given(Ids::ReviewIssues);
  auto saved = conn_.transaction([&]() -> Result<void> {
    if (auto r = conn_.run("UPDATE messages SET verdict = ?2 WHERE id = ?1", message_id, verdict); !r) return r;
    const std::int64_t now = now_ms();
    for (const auto& issue : issues) {
      if (auto r = conn_.run(
              "INSERT INTO review_issues (id, message_id, lang, kind, wrong, fix, explanation, created_at)\n"
              "                 VALUES (max(?8, ifnull((SELECT max(id) FROM review_issues), 0)) + 1,\n"
              "                         ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              message_id, lang::code(lang), issue.kind, issue.wrong, issue.fix, issue.explanation, now, highest);
          !r) {
        return r;
      }
      highest = conn_.last_insert_rowid();
    }
    return {};
  });
  if (saved) note_given(Ids::ReviewIssues, highest);
  return saved;
}

// ----------------------------------------------------------------- commands

namespace {
constexpr std::string_view kNoConversation = "the conversation could not be filed in the history";
}  // namespace

std::expected<Json, std::string> conversation_keigo_set(History& history, std::optional<std::int64_t> conversation_id,
                                                        prompt::Keigo keigo, std::optional<std::uint64_t> generation) {
  if (!conversation_id) return std::unexpected(std::string(kNoConversation));
  if (auto r = history.set_conversation_keigo(*conversation_id, keigo, generation); !r) {
    return std::unexpected(r.error().message);
  }
  return Json(nullptr);
}

std::expected<Json, std::string> conversation_target_set(History& history, std::optional<std::int64_t> conversation_id,
                                                         lang::TextLang source, lang::TextLang target,
                                                         std::optional<std::uint64_t> generation) {
  if (!conversation_id) return std::unexpected(std::string(kNoConversation));
  if (auto r = history.set_conversation_target(*conversation_id, source, target, generation); !r) {
    return std::unexpected(r.error().message);
  }
  return Json(nullptr);
}

}  // namespace sorvane::history
