#include "history/data.hpp"

#include "shell/dates.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "history/data_internal.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::history {

namespace setting_keys = settings::keys;
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMonthMs = 2'592'000'000;

constexpr Texts kBackupTitle{"Sao lưu dữ liệu Sorvane", "Sorvane のデータをバックアップ"};
constexpr Texts kRestoreTitle{"Khôi phục dữ liệu Sorvane", "Sorvane のデータを復元"};
constexpr Texts kFilterName{"Bản sao lưu Sorvane", "Sorvane バックアップ"};
constexpr Texts kLiveTarget{"Không thể ghi bản sao lưu đè lên dữ liệu đang dùng",
                            "使用中のデータにバックアップを上書きすることはできません"};

}  // namespace

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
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

namespace {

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

// -------------------------------------------------------------------- wipe

bool History::recording() {
  auto guard = lock();
  return !recording_.empty();
}

Result<void> History::wipe() {
  auto guard = lock();
  if (!recording_.empty()) return std::unexpected(DbError{kMeetingRecorded, "a meeting is being recorded"});
  note_ids_in_file();
  drop_caches();
  auto emptied = conn_.transaction([&]() -> Result<void> {
    for (const char* table : {"meeting_sentences", "meetings", "thread_corrections", "review_issues",
                              "writing_advice", "messages", "threads", "conversations", "glossary_terms"}) {
      const std::string sql = std::string("DELETE FROM ") + table;
      if (auto r = conn_.exec(sql.c_str()); !r) return r;
    }
    return {};
  });
  if (!emptied) return emptied;
  replaced();
  remove_restore_leftovers(path_);  // copies of the history must not outlive it
  conn_.clear_cache();
  if (auto r = conn_.exec("VACUUM"); !r) return r;
  // The write-ahead log still holds the wiped rows: the pages written before
  // the wipe and the ones the deletes and the VACUUM replaced. They go only
  // once the log is copied into the database file and cut to nothing. A
  // program reading the store holds the copy back; the busy handler waits
  // for it a while, and one still reading after that leaves the text on the
  // disk, so the wipe is not done.
  auto checkpoint = conn_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // One row: whether it could not complete, the log's frames, those copied.
  auto outcome = checkpoint->next<db::Int, db::Int, db::Int>();
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome && std::get<0>(**outcome) != 0) {
    return std::unexpected(DbError{SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY)});
  }
  return {};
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
        meeting_cache_.reset();  // a deleted meeting takes its sentences with it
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
  // Said before a file is asked for; the restore checks again when it swaps.
  if (history.recording()) return std::unexpected(kMeetingRecordedText.get(l));
  FileDialog dialog{kRestoreTitle.get(l), "", kFilterName.get(l), {"db"}};
  auto chosen = open_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(false);
  if (auto r = history.restore_from(**chosen, settings.language()); !r) return std::unexpected(r.error());
  if (changed) changed();
  return Json(true);
}

std::expected<Json, std::string> data_wipe(History& history, const settings::SettingsStore& settings,
                                           const ChangedSignal& changed) {
  if (auto r = history.wipe(); !r) {
    if (r.error().code == kMeetingRecorded) return std::unexpected(kMeetingRecordedText.get(settings.language()));
    return std::unexpected(r.error().message);
  }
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
