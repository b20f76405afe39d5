// Restoring the history from a backup file.
//
// A restore never adopts the backup file itself: the file is copied to a
// private file beside the store, checked and brought to the current version
// there, and its rows are copied column by column into a new database built
// by our own migrations (so schema, indexes, constraints and text encoding
// are always ours). Only when that database is complete and verified is it
// copied over the live one, in one transaction of SQLite's backup interface:
// until then the live data is untouched, and a failure leaves it as it was.
// A row our schema refuses fails the whole restore with a message naming
// the table, the row and the column; nothing is skipped silently.
#include "history/history.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "framework/logging.hpp"
#include "history/data_internal.hpp"

namespace sorvane::history {
namespace {

namespace fs = std::filesystem;

constexpr Texts kOpenFailure{"Không mở được file", "ファイルを開けません"};
constexpr Texts kNotBackup{"File không phải bản sao lưu của Sorvane", "Sorvane のバックアップファイルではありません"};
constexpr Texts kNewerBackup{"Bản sao lưu được tạo bằng phiên bản app mới hơn; hãy cập nhật app trước",
                             "このバックアップは新しいバージョンのアプリで作成されています。先にアプリを更新してください"};
constexpr Texts kCopyFailure{"Không khôi phục được", "復元できません"};

// Tables and indexes that any schema version of the store holds.
bool known_object(std::string_view type, std::string_view name) {
  static const std::set<std::string_view> kTables = {
      "conversations", "threads",        "messages", "thread_corrections", "glossary_terms",
      "review_issues", "writing_advice", "meetings", "meeting_sentences"};
  static const std::set<std::string_view> kIndexes = {"threads_by_conversation", "messages_by_thread",
                                                      "review_issues_by_lang", "meeting_sentences_by_meeting",
                                                      "messages_reviewed"};
  if (type == "table") return kTables.contains(name) || name == "sqlite_stat1" || name == "sqlite_stat4";
  if (type == "index") return kIndexes.contains(name) || name.starts_with("sqlite_autoindex_");
  return false;  // views, triggers and anything else
}

// Copies the main database of `from` over the main database of `to`.
Result<void> copy_database(db::Connection& from, db::Connection& to) {
  sqlite3_backup* b = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!b) return std::unexpected(to.last_error());
  int busy = 0;
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(b, 100);
    if (rc == SQLITE_OK) continue;
    if (rc == SQLITE_DONE) break;
    if ((rc & 0xff) == SQLITE_BUSY && ++busy < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    break;
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
  return {};
}

// Copies the regular file `from` to the new private file `to`; the system's message on failure.
std::expected<void, std::string> copy_private(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(std::string(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  }
  int out = create_private(to);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(std::string(std::strerror(err)));
  }
  std::expected<void, std::string> result;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = std::unexpected(std::string(std::strerror(errno)));
      break;
    }
    for (ssize_t done = 0; done < n && result;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) result = std::unexpected(std::string(std::strerror(errno)));
      done += w > 0 ? w : 0;
    }
    if (!result) break;
  }
  ::close(in);
  ::close(out);
  return result;
}

// Files removed when this goes out of scope.
struct Scratch {
  std::vector<fs::path> files;
  ~Scratch() {
    for (const auto& f : files) remove_with_companions(f);
  }
};

// A column of our schema: name, whether it holds integers (else text), and whether NULL is allowed.
struct Column {
  std::string name;
  bool integer = false;
  bool nullable = false;
};

Result<std::vector<Column>> columns_of(db::Connection& conn, std::string_view table) {
  auto st = conn.prepare("SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid");
  if (!st) return std::unexpected(st.error());
  st->bind_all(table);
  return st->collect<db::Text, db::Text, db::Int, db::Int>([](db::Text name, db::Text type, db::Int notnull, db::Int pk) {
    return Column{std::move(name), type == "INTEGER", notnull == 0 && pk == 0};
  });
}

std::string identifier(std::string_view name) { return "\"" + std::string(name) + "\""; }

const char* value_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

// The store's tables, parents before children.
constexpr std::array<const char*, 9> kTables = {"conversations",  "threads",       "messages",
                                               "thread_corrections", "glossary_terms", "review_issues",
                                               "writing_advice", "meetings",      "meeting_sentences"};

struct CopyFailure {
  bool not_backup = false;  // the backup lacks a column: it is not one of ours
  std::string detail;
};

// Copies every row of `table` from `from` (any encoding, any schema with our
// column names) into our table of `to`, checking each value against the
// column's kind; the number of rows copied.
std::expected<std::int64_t, CopyFailure> copy_table(db::Connection& from, db::Connection& to, const char* table) {
  auto ours = columns_of(to, table);
  if (!ours) return std::unexpected(CopyFailure{false, ours.error().message});
  auto theirs = columns_of(from, table);
  if (!theirs) return std::unexpected(CopyFailure{false, theirs.error().message});
  std::set<std::string> present;
  for (const auto& c : *theirs) present.insert(c.name);
  std::string select = "SELECT ", insert = std::string("INSERT INTO ") + table + " (", values;
  for (std::size_t i = 0; i < ours->size(); ++i) {
    const auto& c = (*ours)[i];
    if (!present.contains(c.name)) {
      return std::unexpected(CopyFailure{true, fmt::format("the table {} has no column {}", table, c.name)});
    }
    const char* sep = i ? ", " : "";
    select += sep + identifier(c.name);
    insert += sep + identifier(c.name);
    values += fmt::format("{}?{}", sep, i + 1);
  }
  select += std::string(" FROM ") + table;
  insert += ") VALUES (" + values + ")";
  // Raw statements: values move one column at a time, in their own storage class.
  using Raw = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
  auto prepare = [](db::Connection& conn, const std::string& sql) -> std::expected<Raw, CopyFailure> {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(conn.raw(), sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(CopyFailure{false, db::error_of(conn.raw(), rc).message});
    return Raw(st, &sqlite3_finalize);
  };
  auto read = prepare(from, select);
  if (!read) return std::unexpected(read.error());
  auto write = prepare(to, insert);
  if (!write) return std::unexpected(write.error());
  sqlite3_stmt* r = read->get();
  sqlite3_stmt* w = write->get();
  const int n = static_cast<int>(ours->size());
  std::int64_t copied = 0;
  for (;;) {
    int rc = sqlite3_step(r);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(CopyFailure{false, db::error_of(from.raw(), rc).message});
    ++copied;
    auto row_name = [&] {
      if ((*ours)[0].name == "id" && sqlite3_column_type(r, 0) == SQLITE_INTEGER) {
        return fmt::format("{}, row {}", table, sqlite3_column_int64(r, 0));
      }
      return fmt::format("{}, row number {}", table, copied);
    };
    for (int i = 0; i < n; ++i) {
      const Column& c = (*ours)[static_cast<std::size_t>(i)];
      const int type = sqlite3_column_type(r, i);
      const int wanted = c.integer ? SQLITE_INTEGER : SQLITE_TEXT;
      if (type == SQLITE_NULL && c.nullable) {
        sqlite3_bind_null(w, i + 1);
        continue;
      }
      if (type != wanted) {
        return std::unexpected(CopyFailure{false, fmt::format("{}: the column {} holds {} where {} belongs",
                                                              row_name(), c.name, value_name(type),
                                                              value_name(wanted))});
      }
      if (c.integer) {
        sqlite3_bind_int64(w, i + 1, sqlite3_column_int64(r, i));
      } else {
        // Read as UTF-8 whatever the backup's encoding.
        const auto* text = sqlite3_column_text(r, i);
        const int bytes = sqlite3_column_bytes(r, i);
        sqlite3_bind_text64(w, i + 1, text ? reinterpret_cast<const char*>(text) : "",
                            static_cast<sqlite3_uint64>(bytes), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    rc = sqlite3_step(w);
    sqlite3_reset(w);
    if (rc != SQLITE_DONE) {
      return std::unexpected(CopyFailure{false, fmt::format("{}: {}", row_name(), db::error_of(to.raw(), rc).message)});
    }
  }
  return copied;
}

}  // namespace

std::expected<void, std::string> History::restore_from(const fs::path& path, lang::Lang language) {
  const std::string copy_failure = kCopyFailure.get(language) + ": ";
  Scratch scratch;
  const std::string stem = path_.string() + ".restore-";
  const std::string suffix = random_suffix();

  // 1. A private copy of the backup (with its journal or write-ahead log), so
  // a file in a read-only folder or in WAL mode reads like any other and the
  // user's file is never written.
  const fs::path source = stem + "source-" + suffix;
  scratch.files.push_back(source);
  if (auto copied = copy_private(path, source); !copied) {
    return std::unexpected(kOpenFailure.get(language) + ": " + copied.error());
  }
  for (const char* companion : {"-wal", "-journal"}) {
    std::error_code ec;
    if (!fs::exists(path.string() + companion, ec)) continue;
    if (auto copied = copy_private(path.string() + companion, source.string() + companion); !copied) {
      return std::unexpected(kOpenFailure.get(language) + ": " + copied.error());
    }
  }
  auto src = db::Connection::open(source.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!src) return std::unexpected(kOpenFailure.get(language) + ": " + src.error().message);
  sqlite3_db_config(src->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(src->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

  // 2. Is it one of our backups?
  auto v = src->query_int64("PRAGMA user_version");
  if (!v) return std::unexpected(kNotBackup.get(language));
  const auto version = static_cast<std::uint32_t>(*v);
  auto tables = src->query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('conversations', 'threads', 'messages')");
  if (!tables || *tables != 3 || version == 0) return std::unexpected(kNotBackup.get(language));
  if (version > static_cast<std::uint32_t>(kSchemaVersion)) return std::unexpected(kNewerBackup.get(language));
  {
    // Only the store's own tables and indexes: no triggers, views or other objects.
    auto objects = src->prepare("SELECT type, name FROM sqlite_master");
    if (!objects) return std::unexpected(kNotBackup.get(language));
    for (;;) {
      auto object = objects->next<db::Text, db::Text>();
      if (!object) return std::unexpected(kNotBackup.get(language));
      if (!*object) break;
      const auto& [type, name] = **object;
      if (!known_object(type, name)) return std::unexpected(kNotBackup.get(language));
    }
  }
  {
    auto check = src->prepare("PRAGMA quick_check(1)");
    if (!check) return std::unexpected(kNotBackup.get(language));
    auto verdict = check->next<db::Text>();
    if (!verdict || !*verdict || std::get<0>(**verdict) != "ok") return std::unexpected(kNotBackup.get(language));
  }
  // 3. An older backup is brought to the current version on the copy.
  if (version < static_cast<std::uint32_t>(kSchemaVersion)) {
    if (auto migrated = migrate(*src); !migrated) return std::unexpected(migrated.error().message);
  }

  // 4. A new database of our own schema, with the live one's page size so it
  // can be copied over it.
  std::int64_t page_size = 4096;
  {
    auto guard = lock();
    if (auto p = conn_.query_int64("PRAGMA page_size"); p) page_size = *p;
  }
  const fs::path fresh_path = stem + "new-" + suffix;
  scratch.files.push_back(fresh_path);
  if (int fd = create_private(fresh_path); fd >= 0) {
    ::close(fd);
  } else {
    return std::unexpected(copy_failure + std::strerror(errno));
  }
  auto fresh = db::Connection::open(fresh_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!fresh) return std::unexpected(copy_failure + fresh.error().message);
  const std::string setup = fmt::format(
      "PRAGMA page_size = {}; PRAGMA encoding = 'UTF-8'; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;",
      page_size);
  if (auto r = fresh->exec(setup.c_str()); !r) return std::unexpected(copy_failure + r.error().message);
  if (auto r = migrate(*fresh); !r) return std::unexpected(copy_failure + r.error().message);
  if (auto r = add_indexes(*fresh); !r) return std::unexpected(copy_failure + r.error().message);

  // 5. The rows, column by column, checked against our column kinds.
  std::array<std::int64_t, kTables.size()> counts{};
  std::optional<CopyFailure> failed;
  auto copied = fresh->transaction([&]() -> Result<void> {
    for (std::size_t i = 0; i < kTables.size(); ++i) {
      auto n = copy_table(*src, *fresh, kTables[i]);
      if (!n) {
        failed = n.error();
        return std::unexpected(DbError{SQLITE_CONSTRAINT, n.error().detail});
      }
      counts[i] = *n;
    }
    return {};
  });
  if (!copied) {
    if (failed && failed->not_backup) return std::unexpected(kNotBackup.get(language) + ": " + failed->detail);
    return std::unexpected(copy_failure + copied.error().message);
  }

  // 6. Verify: the file is sound and every row arrived.
  {
    auto check = fresh->prepare("PRAGMA integrity_check(1)");
    auto verdict = check ? check->next<db::Text>() : Result<std::optional<std::tuple<db::Text>>>(std::unexpected(check.error()));
    if (!verdict) return std::unexpected(copy_failure + verdict.error().message);
    if (!*verdict || std::get<0>(**verdict) != "ok") {
      return std::unexpected(copy_failure + (*verdict ? std::get<0>(**verdict) : std::string("integrity check failed")));
    }
    for (std::size_t i = 0; i < kTables.size(); ++i) {
      const std::string sql = std::string("SELECT COUNT(*) FROM ") + kTables[i];
      auto there = src->query_int64(sql.c_str());
      auto here = fresh->query_int64(sql.c_str());
      if (!there || !here || *there != counts[i] || *here != counts[i]) {
        return std::unexpected(copy_failure + fmt::format("the table {} did not arrive whole", kTables[i]));
      }
    }
    auto dangling = fresh->query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (dangling && *dangling > 0) {
      framework::logging::logger("sorvane_lib::history")
          ->warn("history: {} restored rows refer to missing rows", *dangling);
    }
  }
  *src = db::Connection();  // closes the copy of the backup

  // 7. The swap: one transaction on the live database, under the store's lock.
  auto guard = lock();
  // (The command says so before it asks for a file; a meeting may have started since.)
  if (!recording_.empty()) return std::unexpected(kMeetingRecordedText.get(language));
  note_ids_in_file();
  conn_.clear_cache();
  drop_caches();
  auto swapped = copy_database(*fresh, conn_);
  // Whatever the copy left, the ids held from before no longer stand for the rows.
  replaced();
  conn_.clear_cache();
  if (!swapped) return std::unexpected(copy_failure + swapped.error().message);
  return {};
}

}  // namespace sorvane::history
