#include "history/data.hpp"

#include "shell/dates.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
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
                                                      "review_issues_by_lang", "meeting_sentences_by_meeting"};
  if (type == "table") return kTables.contains(name) || name == "sqlite_stat1" || name == "sqlite_stat4";
  if (type == "index") return kIndexes.contains(name) || name.starts_with("sqlite_autoindex_");
  return false;  // views, triggers and anything else
}

// A connection for reading a file that came from outside.
Result<db::Connection> open_untrusted(const fs::path& path) {
  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return conn;
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return conn;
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

std::expected<void, std::string> History::restore_from(const fs::path& path, lang::Lang language) {
  // Checks on a private read-only connection, without the store's lock;
  // nothing of the store is touched. The same connection is the source of
  // the copy, so the file that was checked is the file that is copied.
  auto src = open_untrusted(path);
  if (!src) return std::unexpected(kOpenFailure.get(language) + ": " + src.error().message);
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

  auto guard = lock();
  conn_.clear_cache();
  glossary_cache_.reset();

  // Keep the live data aside, so a failed copy or migration can put it back.
  const fs::path snapshot = path_.string() + ".before-restore-" + random_suffix();
  {
    auto st = conn_.prepare("VACUUM INTO ?1");
    if (!st) return std::unexpected(kCopyFailure.get(language) + ": " + st.error().message);
    if (auto r = st->bind_all(snapshot.string()).run(); !r) {
      remove_with_companions(snapshot);
      return std::unexpected(kCopyFailure.get(language) + ": " + r.error().message);
    }
  }
  auto put_back = [&] {
    conn_.clear_cache();
    auto saved = open_untrusted(snapshot);
    auto r = saved ? copy_database(*saved, conn_) : Result<void>(std::unexpected(saved.error()));
    if (!r) {
      framework::logging::logger("sorvane_lib::history")
          ->error("could not put the history back after a failed restore: {}", r.error().message);
    }
    conn_.clear_cache();
  };

  std::expected<void, std::string> outcome;
  if (auto copied = copy_database(*src, conn_); !copied) {
    put_back();
    outcome = std::unexpected(kCopyFailure.get(language) + ": " + copied.error().message);
  } else {
    conn_.clear_cache();
    if (auto migrated = migrate(conn_); !migrated) {
      put_back();
      outcome = std::unexpected(migrated.error().message);
    }
  }
  remove_with_companions(snapshot);
  return outcome;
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
  conn_.clear_cache();
  return conn_.exec("VACUUM");
}

// --------------------------------------------------------------- retention

Result<std::int64_t> History::delete_before(std::int64_t cutoff) {
  auto guard = lock();
  return conn_.transaction([&]() -> Result<std::int64_t> {
    if (auto r = conn_.run("DELETE FROM meetings WHERE started_at < ?1", cutoff); !r) return std::unexpected(r.error());
    if (auto r = conn_.run("DELETE FROM messages WHERE created_at < ?1", cutoff); !r) return std::unexpected(r.error());
    const std::int64_t n = conn_.changes();
    if (n > 0) {
      if (auto r = conn_.run("DELETE FROM threads WHERE NOT EXISTS (SELECT 1 FROM messages WHERE thread_id = threads.id)");
          !r) {
        return std::unexpected(r.error());
      }
    }
    return n;
  });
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
