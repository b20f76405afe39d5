#include "history/data.hpp"

#include "shell/dates.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::history {

namespace setting_keys = settings::keys;
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMonthMs = 2'592'000'000;

// Texts of restore and backup, Vietnamese then Japanese.
struct Texts {
  std::string_view vi, ja;
  std::string get(lang::Lang l) const { return std::string(lang::pick(l, vi, ja)); }
};
constexpr Texts kBackupTitle{"Sao lưu dữ liệu Sorvane", "Sorvane のデータをバックアップ"};
constexpr Texts kRestoreTitle{"Khôi phục dữ liệu Sorvane", "Sorvane のデータを復元"};
constexpr Texts kFilterName{"Bản sao lưu Sorvane", "Sorvane バックアップ"};
constexpr Texts kOpenFailure{"Không mở được file", "ファイルを開けません"};
constexpr Texts kNotBackup{"File không phải bản sao lưu của Sorvane", "Sorvane のバックアップファイルではありません"};
constexpr Texts kNewerBackup{"Bản sao lưu được tạo bằng phiên bản app mới hơn; hãy cập nhật app trước",
                             "このバックアップは新しいバージョンのアプリで作成されています。先にアプリを更新してください"};
constexpr Texts kCopyFailure{"Không khôi phục được", "復元できません"};
constexpr Texts kLiveTarget{"Không thể ghi bản sao lưu đè lên dữ liệu đang dùng",
                            "使用中のデータにバックアップを上書きすることはできません"};

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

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

// A new file, owner-only whatever the umask; -1 with errno when it cannot be created.
int create_private(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

void remove_with_companions(const fs::path& p) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path q = p;
    q += suffix;
    fs::remove(q, ec);
  }
}

bool fsync_path(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// True when `target` names the live database file or one of its companions.
bool is_live_file(const fs::path& live, const fs::path& target) {
  std::error_code ec;
  const fs::path t = fs::weakly_canonical(target, ec);
  if (ec) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path l = live;
    l += suffix;
    std::error_code ec2;
    fs::path lc = fs::weakly_canonical(l, ec2);
    if (!ec2 && lc == t) return true;
    if (fs::exists(l, ec2) && fs::exists(target, ec2) && fs::equivalent(l, target, ec2)) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------------ backup

Result<void> History::backup_to(const fs::path& path) {
  auto guard = lock();
  if (is_live_file(path_, path)) {
    return std::unexpected(DbError{kLiveTargetRefused, "the live history database cannot be a backup target"});
  }
  // The copy is written beside the target and renamed over it only when
  // complete, so a failure never destroys an older backup.
  fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + random_suffix());
  // The copy holds the whole history: created owner-only, whatever the umask
  // (SQLite writes into the empty file).
  if (int fd = create_private(tmp); fd >= 0) ::close(fd);
  auto st = conn_.prepare("VACUUM INTO ?1");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind_all(tmp.string()).run(); !r) {
    remove_with_companions(tmp);
    return std::unexpected(r.error());
  }
  if (!fsync_path(tmp, false) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    remove_with_companions(tmp);
    return std::unexpected(DbError{SQLITE_IOERR, fmt::format("{}: {}", std::strerror(err), path.string())});
  }
  fsync_path(path.has_parent_path() ? path.parent_path() : fs::path("."), true);
  return {};
}

// ----------------------------------------------------------------- restore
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

namespace {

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
  conn_.clear_cache();
  glossary_cache_.reset();
  auto swapped = copy_database(*fresh, conn_);
  conn_.clear_cache();
  if (!swapped) return std::unexpected(copy_failure + swapped.error().message);
  return {};
}

// -------------------------------------------------------------------- wipe

Result<void> History::wipe() {
  auto guard = lock();
  glossary_cache_.reset();
  auto emptied = conn_.transaction([&]() -> Result<void> {
    for (const char* table : {"meeting_sentences", "meetings", "thread_corrections", "review_issues",
                              "writing_advice", "messages", "threads", "conversations", "glossary_terms"}) {
      const std::string sql = std::string("DELETE FROM ") + table;
      if (auto r = conn_.exec(sql.c_str()); !r) return r;
    }
    return {};
  });
  if (!emptied) return emptied;
  remove_restore_leftovers(path_);  // copies of the history must not outlive it
  conn_.clear_cache();
  return conn_.exec("VACUUM");
}

// --------------------------------------------------------------- retention

Result<std::int64_t> History::delete_before(std::int64_t cutoff) {
  // In batches of a few hundred rows, each its own transaction, with the
  // lock let go between them: a large deletion never holds up the windows'
  // reads for long. Each batch walks the table by id from where the last one
  // stopped, so the whole pass reads every row at most once. A failure keeps
  // the batches already committed (what they deleted was old anyway).
  constexpr std::int64_t kMessageBatch = 250, kThreadBatch = 500, kMeetingBatch = 50;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // Deletes, batch by batch, rows of `table` picked by `pick` (a SELECT of
  // ids with ?1 = the last id done, ?2 = cutoff, ?3 = batch size) between
  // the last id done and the largest picked id; the number of rows deleted.
  auto in_batches = [&](const char* pick, const char* remove, std::int64_t batch) -> Result<std::int64_t> {
    std::int64_t after = std::numeric_limits<std::int64_t>::min(), total = 0;
    for (bool first = true;; first = false) {
      if (!first) pause();
      auto guard = lock();
      auto last = conn_.transaction([&]() -> Result<std::optional<std::int64_t>> {
        auto top = conn_.one<db::MaybeInt>(pick, after, cutoff, batch);
        if (!top) return std::unexpected(top.error());
        if (!*top || !std::get<0>(**top)) return std::nullopt;
        const std::int64_t upto = *std::get<0>(**top);
        if (auto r = conn_.run(remove, after, upto, cutoff); !r) return std::unexpected(r.error());
        total += conn_.changes();
        return upto;
      });
      if (!last) return std::unexpected(last.error());
      if (!*last) return total;
      after = **last;
    }
  };
  auto meetings = in_batches(
      "SELECT MAX(id) FROM (SELECT id FROM meetings WHERE id > ?1 AND started_at < ?2 ORDER BY id LIMIT ?3)",
      "DELETE FROM meetings WHERE id > ?1 AND id <= ?2 AND started_at < ?3", kMeetingBatch);
  if (!meetings) return std::unexpected(meetings.error());
  auto n = in_batches(
      "SELECT MAX(id) FROM (SELECT id FROM messages WHERE id > ?1 AND created_at < ?2 ORDER BY id LIMIT ?3)",
      "DELETE FROM messages WHERE id > ?1 AND id <= ?2 AND created_at < ?3", kMessageBatch);
  if (!n) return std::unexpected(n.error());
  if (*n > 0) {
    // Every thread with no message left, including one that never had any.
    // (?2, the cutoff, is not needed here: `?2 IS NOT NULL` keeps it bound.)
    auto threads = in_batches(
        "SELECT MAX(id) FROM (SELECT id FROM threads WHERE id > ?1 AND ?2 IS NOT NULL ORDER BY id LIMIT ?3)",
        "DELETE FROM threads WHERE id > ?1 AND id <= ?2 AND ?3 IS NOT NULL "
        "AND NOT EXISTS (SELECT 1 FROM messages WHERE thread_id = threads.id)",
        kThreadBatch);
    if (!threads) return std::unexpected(threads.error());
  }
  return *n;
}

// ---------------------------------------------------------------- commands

std::string backup_file_name(std::int64_t now) {
  // dates::date gives "YYYY-MM-DD HH:MM" at UTC+7; the name takes the day.
  return "sorvane-" + dates::date(now).substr(0, 10) + ".db";
}

std::expected<Json, std::string> data_backup(History& history, const settings::SettingsStore& settings,
                                             const PathDialog& save_dialog) {
  const lang::Lang l = settings.language();
  FileDialog dialog{kBackupTitle.get(l), backup_file_name(now_ms()), kFilterName.get(l), {"db"}};
  auto chosen = save_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  const fs::path& path = **chosen;
  if (auto r = history.backup_to(path); !r) {
    if (r.error().code == kLiveTargetRefused) return std::unexpected(kLiveTarget.get(l));
    return std::unexpected(r.error().message);
  }
  return Json(path.string());
}

std::expected<Json, std::string> data_restore(History& history, const settings::SettingsStore& settings,
                                              const PathDialog& open_dialog, const ChangedSignal& changed) {
  const lang::Lang l = settings.language();
  FileDialog dialog{kRestoreTitle.get(l), "", kFilterName.get(l), {"db"}};
  auto chosen = open_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(false);
  if (auto r = history.restore_from(**chosen, settings.language()); !r) return std::unexpected(r.error());
  if (changed) changed();
  return Json(true);
}

std::expected<Json, std::string> data_wipe(History& history, const ChangedSignal& changed) {
  if (auto r = history.wipe(); !r) return std::unexpected(r.error().message);
  if (changed) changed();
  return Json(nullptr);
}

std::int64_t retention_months(const settings::SettingsStore& settings) {
  const nlohmann::json v = settings.field(setting_keys::kRetentionMonths);
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return setting_keys::kDefaultRetentionMonths;
}

void apply_retention(const settings::SettingsStore& settings, History& history, const ChangedSignal& changed) {
  const std::int64_t months = retention_months(settings);
  if (months <= 0) return;
  // A span too large to compute keeps everything.
  std::int64_t span = 0;
  std::int64_t cutoff = 0;
  if (__builtin_mul_overflow(months, kMonthMs, &span) || __builtin_sub_overflow(now_ms(), span, &cutoff)) return;
  auto log = framework::logging::logger("sorvane_lib");
  auto n = history.delete_before(cutoff);
  if (!n) {
    log->warn("could not delete old messages: {}", n.error().message);
    return;
  }
  if (*n > 0) {
    log->info("deleted {} messages older than {} months", *n, months);
    if (changed) changed();
  }
}

void apply_retention(framework::App& app) {
  auto& states = app.states();
  apply_retention(states.get<settings::SettingsStore>(), states.get<History>(),
                  [&app] { app.emit("history:changed", nullptr); });
}

}  // namespace sorvane::history
