// Backup, restore, wipe and retention.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <set>

#include "framework/logging.hpp"
#include "history/data.hpp"
#include "history_testing.hpp"
#include "shell_support.hpp"

namespace sorvane::history {
namespace {

using namespace testing;

const char* kNotBackupVi = "File không phải bản sao lưu của Sorvane";
const char* kNotBackupJa = "Sorvane のバックアップファイルではありません";

class Data : public StoreTest {
 protected:
  Data() : StoreTest("live/history.db") {}
  // One row in every table.
  void seed(History& h) {
    sql(h,
        "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', 'c', 1);"
        "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);"
        "INSERT INTO messages (id, thread_id, direction, source, result, created_at) VALUES (1, 1, 'ja_vi', 's', 'r', 1);"
        "INSERT INTO review_issues (message_id, lang, kind, created_at) VALUES (1, 'ja', 'other', 1);"
        "INSERT INTO writing_advice VALUES ('ja', '[]', 1);"
        "INSERT INTO glossary_terms (ja, vi, created_at) VALUES ('a', 'b', 1);"
        "INSERT INTO thread_corrections (conversation_id, to_thread, created_at) VALUES (1, 1, 1);"
        "INSERT INTO meetings (id, app, started_at, listen) VALUES (1, 'zoom', 1, 'soniox');"
        "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES (1, 0, 1, 'ja', 'x');");
  }
  std::vector<Row> everything(History& h) {
    std::vector<Row> all;
    for (const char* table : {"conversations", "threads", "messages", "review_issues", "writing_advice",
                              "glossary_terms", "thread_corrections", "meetings", "meeting_sentences"}) {
      for (auto& r : rows(h, std::string("SELECT * FROM ") + table)) {
        r.insert(r.begin(), table);
        all.push_back(std::move(r));
      }
    }
    return all;
  }
  PathDialog answer(std::optional<std::filesystem::path> path) {
    return [this, path](const FileDialog& d) -> std::expected<std::optional<std::filesystem::path>, std::string> {
      asked.push_back(d);
      return path;
    };
  }
  ChangedSignal count_changes() {
    return [this] { ++changes; };
  }

  std::vector<FileDialog> asked;
  int changes = 0;
};

TEST(DataBackupName, DateAtUtcPlus7) {
  EXPECT_EQ(backup_file_name(1'772'395'200'000), "sorvane-2026-03-02.db");  // 2026-03-01 20:00 UTC
  EXPECT_EQ(backup_file_name(0), "sorvane-1970-01-01.db");
  EXPECT_EQ(backup_file_name(-25'200'001), "sorvane-1969-12-31.db");
  EXPECT_EQ(backup_file_name(1'704'042'000'000), "sorvane-2024-01-01.db");
}

TEST_F(Data, BackupWipeRestoreGivesTheSameRows) {
  seed(*store);
  sql(*store, "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
              "INSERT INTO messages (id, thread_id, direction, source, result, created_at) "
              "SELECT i, 1, 'vi_ja', printf('%.*c', 200, 'x'), 'r', i FROM n");
  const auto before = everything(*store);
  ASSERT_EQ(before.size(), 508u);
  const auto file = dir / "out" / "copy.db";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "an older backup";

  auto saved = data_backup(*store, *settings, answer(file));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, file.string());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Sao lưu dữ liệu Sorvane");
  EXPECT_EQ(asked[0].filter_name, "Bản sao lưu Sorvane");
  EXPECT_EQ(asked[0].extensions, std::vector<std::string>{"db"});
  EXPECT_TRUE(asked[0].default_name.starts_with("sorvane-"));
  // Only the backup itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  {
    auto copy = open_store(file);
    EXPECT_EQ(scalar(*copy, "PRAGMA user_version"), history::kSchemaVersion);
    EXPECT_EQ(everything(*copy), before);
  }

  sql(*store, "PRAGMA wal_checkpoint(TRUNCATE)");
  const auto size_before_wipe = std::filesystem::file_size(dir / "live" / "history.db");
  ASSERT_TRUE(data_wipe(*store, *settings, count_changes()).has_value());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(everything(*store).empty());
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), history::kSchemaVersion);
  sql(*store, "PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_LT(std::filesystem::file_size(dir / "live" / "history.db"), size_before_wipe);

  auto restored = data_restore(*store, *settings, answer(file), count_changes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(*restored, true);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(everything(*store), before);
  EXPECT_EQ(rows(*store, "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));
  EXPECT_EQ(scalar(*store, "PRAGMA foreign_keys"), 1);
  // The store works as before: writes go through and cascades hold.
  sql(*store, "DELETE FROM conversations");
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM review_issues"), 0);
}

TEST_F(Data, CancelledDialogsDoNothing) {
  EXPECT_EQ(*data_backup(*store, *settings, answer(std::nullopt)), nullptr);
  EXPECT_EQ(*data_restore(*store, *settings, answer(std::nullopt), count_changes()), false);
  EXPECT_EQ(changes, 0);
  auto failing = [](const FileDialog&) -> std::expected<std::optional<std::filesystem::path>, std::string> {
    return std::unexpected(std::string("not a local file"));
  };
  EXPECT_EQ(data_backup(*store, *settings, failing).error(), "not a local file");
}

TEST_F(Data, BackupRefusesTheLiveFileAndKeepsAnOlderBackupOnFailure) {
  seed(*store);
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm"}) {
    auto r = data_backup(*store, *settings, answer(dir / "live" / name));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Không thể ghi bản sao lưu đè lên dữ liệu đang dùng");
  }
  auto via_dots = store->backup_to(dir / "live" / ".." / "live" / "history.db");
  ASSERT_FALSE(via_dots.has_value());
  EXPECT_EQ(via_dots.error().code, kLiveTargetRefused);
  EXPECT_EQ(everything(*store).size(), 9u);

  // A folder that does not exist: the error, and no stray files.
  EXPECT_FALSE(store->backup_to(dir / "nowhere" / "x.db").has_value());
  // A target that cannot be replaced (a non-empty folder) keeps its content.
  std::filesystem::create_directories(dir / "busy" / "target.db");
  std::ofstream(dir / "busy" / "target.db" / "keep") << "old";
  EXPECT_FALSE(store->backup_to(dir / "busy" / "target.db").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "busy" / "target.db" / "keep"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "busy"), {}), 1);
}

TEST_F(Data, RestoreRefusesWhatIsNotABackup) {
  seed(*store);
  const auto before = everything(*store);
  auto make = [&](const std::string& name, const std::string& schema) {
    auto path = dir / name;
    if (!schema.empty()) exec_sql(path, schema);
    return path;
  };
  std::ofstream(dir / "text.db") << std::string(5000, 'z');
  std::ofstream(dir / "zero.db");
  const std::string v10_with = testing::old_schema(7) + "PRAGMA user_version = 10;";
  struct Case {
    std::filesystem::path file;
    lang::Lang language;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "text.db", lang::Lang::Vi, kNotBackupVi},
      {dir / "text.db", lang::Lang::Ja, kNotBackupJa},
      {dir / "zero.db", lang::Lang::Vi, kNotBackupVi},
      {make("no_messages.db", "CREATE TABLE conversations (x); CREATE TABLE threads (x); PRAGMA user_version = 3;"),
       lang::Lang::Vi, kNotBackupVi},
      {make("v0.db", "CREATE TABLE conversations (x); CREATE TABLE threads (x); CREATE TABLE messages (x);"),
       lang::Lang::Vi, kNotBackupVi},
      {make("v12.db", "CREATE TABLE conversations (x); CREATE TABLE threads (x); CREATE TABLE messages (x); "
                      "PRAGMA user_version = 12;"),
       lang::Lang::Ja, "このバックアップは新しいバージョンのアプリで作成されています。先にアプリを更新してください"},
      {make("trigger.db", v10_with + "CREATE TRIGGER t AFTER INSERT ON messages BEGIN DELETE FROM threads; END;"),
       lang::Lang::Vi, kNotBackupVi},
      {make("view.db", v10_with + "CREATE VIEW v AS SELECT 1;"), lang::Lang::Vi, kNotBackupVi},
      {make("extra.db", v10_with + "CREATE TABLE stolen (x);"), lang::Lang::Vi, kNotBackupVi},
      {dir / "missing.db", lang::Lang::Vi, "Không mở được file: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = store->restore_from(c.file, c.language);
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_EQ(r.error(), c.error) << c.file;
    EXPECT_EQ(everything(*store), before) << c.file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST_F(Data, RestoreOfAnOldBackupMigratesIt) {
  const auto file = dir / "v7.db";
  exec_sql(file, testing::old_schema(7) +
                     "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', 'c', 5);"
                     "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 5);"
                     "INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (1, 'vi_ja', 's', "
                     "'r', 5);");
  seed(*store);
  ASSERT_TRUE(data_restore(*store, *settings, answer(file), count_changes()).has_value());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), history::kSchemaVersion);
  EXPECT_EQ(rows(*store, "SELECT name, targets FROM conversations"), (std::vector<Row>{{"c", ""}}));
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(store->recent_messages(1, 5)->size(), 1u);
  // The glossary read afterwards is the restored one.
  EXPECT_TRUE(store->glossary()->empty());
}

TEST_F(Data, FailedMigrationPutsTheLiveDataBack) {
  seed(*store);
  (void)store->glossary();  // remembered before the restore
  const auto before = everything(*store);
  const auto file = dir / "clash.db";
  exec_sql(file, testing::old_schema(7) + "CREATE TABLE review_issues (x); PRAGMA user_version = 7;");
  auto r = data_restore(*store, *settings, answer(file), count_changes());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("review_issues"), std::string::npos) << r.error();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(everything(*store), before);
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), history::kSchemaVersion);
  EXPECT_EQ(store->glossary()->size(), 1u);
  // No snapshot file is left beside the store.
  for (const auto& e : std::filesystem::directory_iterator(dir / "live")) {
    EXPECT_EQ(e.path().filename().string().find("before-restore"), std::string::npos) << e.path();
  }
}

// The schema statements of a database file, in creation order.
std::vector<std::string> schema_of(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Crafted backups: each is refused with its real cause or restored correctly
// into our own schema; the live data is intact whenever it is refused.
TEST_F(Data, RestoreTakesRowsNeverTheSchema) {
  seed(*store);
  const auto live_schema = rows(*store, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  const auto backup = dir / "good.db";
  ASSERT_TRUE(store->backup_to(backup).has_value());
  const auto schema = schema_of(backup);
  // A backup with our tables built from `prefix` + our schema + `rows`.
  auto built = [&](const std::string& name, const std::string& prefix, const std::string& data) {
    std::string sql = prefix;
    for (const auto& statement : schema) sql += statement + ";";
    sql += data + "PRAGMA user_version = " + std::to_string(history::kSchemaVersion) + ";";
    exec_sql(dir / name, sql);
    return dir / name;
  };
  auto raw = [&](const std::string& name, const std::string& sql) {
    exec_sql(dir / name, sql);
    return dir / name;
  };
  // The good backup changed by `sql`.
  auto changed = [&](const std::string& name, const std::string& sql) {
    std::filesystem::copy_file(backup, dir / name);
    exec_sql(dir / name, sql);
    return dir / name;
  };
  const std::string one_row =
      "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', '見積もりチーム', 1);"
      "INSERT INTO glossary_terms (ja, vi, created_at) VALUES ('見積もり', 'báo giá', 1);";
  auto rebuilt_glossary = [](const std::string& columns) {
    return "DROP TABLE glossary_terms; CREATE TABLE glossary_terms (id INTEGER PRIMARY KEY, " + columns +
           ", note TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, UNIQUE (ja, vi));";
  };
  std::filesystem::create_directories(dir / "read-only");
  const auto in_read_only = built("read-only/wal.db", "PRAGMA journal_mode = WAL;", one_row);
  ::chmod((dir / "read-only").c_str(), 0555);

  struct Case {
    std::filesystem::path file;
    std::string error;  // empty: restored, with the glossary holding "見積もり"
  };
  const std::string copy_failure = "Không khôi phục được: ";
  const std::vector<Case> cases = {
      {raw("only_ids.db", "CREATE TABLE conversations (id INTEGER PRIMARY KEY); CREATE TABLE threads (id INTEGER "
                          "PRIMARY KEY); CREATE TABLE messages (id INTEGER PRIMARY KEY); INSERT INTO messages "
                          "VALUES (1); PRAGMA user_version = " + std::to_string(history::kSchemaVersion) + ";"),
       std::string(kNotBackupVi) + ": the table conversations has no column app"},
      {changed("unique_index.db", "CREATE UNIQUE INDEX extra ON messages (source);"), kNotBackupVi},
      {changed("check.db", rebuilt_glossary("ja TEXT NOT NULL CHECK (length(ja) < 10), vi TEXT NOT NULL, kind TEXT "
                                            "NOT NULL DEFAULT 'term'") +
                               "INSERT INTO glossary_terms (ja, vi, created_at) VALUES ('見積もり', 'x', 1);"),
       ""},
      {changed("null_kind.db", rebuilt_glossary("ja TEXT NOT NULL, vi TEXT NOT NULL, kind TEXT") +
                                   "INSERT INTO glossary_terms (id, ja, vi, created_at, kind) VALUES (7, 'a', 'b', 1, NULL);"),
       copy_failure + "glossary_terms, row 7: the column kind holds NULL where text belongs"},
      {changed("blob_ja.db", "UPDATE glossary_terms SET ja = x'6162';"),
       copy_failure + "glossary_terms, row 1: the column ja holds a blob where text belongs"},
      {changed("real_id.db", "UPDATE messages SET created_at = 1.5;"),
       copy_failure + "messages, row 1: the column created_at holds a real number where an integer belongs"},
      {built("utf16.db", "PRAGMA encoding = 'UTF-16le';", one_row), ""},
      {built("page512.db", "PRAGMA page_size = 512;", one_row), ""},
      {built("wal.db", "PRAGMA journal_mode = WAL;", one_row), ""},
      {in_read_only, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->wipe().has_value());
    seed(*store);
    const auto before = everything(*store);
    auto r = store->restore_from(c.file, lang::Lang::Vi);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.file;
      EXPECT_EQ(r.error(), c.error) << c.file;
      EXPECT_EQ(everything(*store), before) << c.file;
    } else {
      ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error();
      EXPECT_EQ(rows(*store, "SELECT ja FROM glossary_terms"), (std::vector<Row>{{"見積もり"}})) << c.file;
      ASSERT_TRUE(store->glossary().has_value()) << c.file;
    }
    // Whatever the backup was, the store keeps our schema, encoding and journal.
    EXPECT_EQ(rows(*store, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), live_schema) << c.file;
    EXPECT_EQ(rows(*store, "PRAGMA encoding"), (std::vector<Row>{{"UTF-8"}})) << c.file;
    EXPECT_EQ(rows(*store, "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}})) << c.file;
    EXPECT_EQ(rows(*store, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}})) << c.file;
    // No scratch file is left beside the store.
    EXPECT_EQ(files_in(dir / "live"), (std::set<std::string>{"history.db", "history.db-shm", "history.db-wal"}))
        << c.file;
  }
  ::chmod((dir / "read-only").c_str(), 0755);
}

// A backup taken by copying a database that was still being written: the
// rows in its write-ahead log are part of it.
TEST_F(Data, RestoreReadsTheWriteAheadLog) {
  const auto file = dir / "copied.db";
  ASSERT_TRUE(store->backup_to(file).has_value());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO glossary_terms (ja, vi, created_at) VALUES ('会議', 'cuộc họp', 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(std::filesystem::exists(dir / "copied.db-wal"));
  auto r = store->restore_from(file, lang::Lang::Vi);
  sqlite3_close(writer);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rows(*store, "SELECT ja FROM glossary_terms"), (std::vector<Row>{{"会議"}}));
}

// A restore killed part-way leaves private copies of the history beside the
// store; the next start removes them once the store opens, and so does a wipe.
TEST_F(Data, LeftoversOfAnInterruptedRestoreAreRemoved) {
  seed(*store);
  const auto live = dir / "live";
  auto leave = [&] {
    for (const char* name : {"history.db.before-restore-0123456789abcdef", "history.db.restore-source-1a2b",
                             "history.db.restore-source-1a2b-wal", "history.db.restore-new-3c4d-journal"}) {
      std::ofstream(live / name) << "a copy of the history";
    }
    std::ofstream(live / "history.db.notes") << "not ours to remove";
  };
  const std::set<std::string> clean = {"history.db", "history.db-shm", "history.db-wal", "history.db.notes"};
  leave();
  store.reset();
  store = open_store(live / "history.db");
  ASSERT_TRUE(store);
  EXPECT_EQ(files_in(live), clean);
  EXPECT_EQ(everything(*store).size(), 9u);
  leave();
  ASSERT_TRUE(store->wipe().has_value());
  EXPECT_EQ(files_in(live), clean);
}

// The files of the store in `folder` (the database, its write-ahead log and
// shared memory, a journal) whose bytes hold `text`.
std::set<std::string> files_holding(const std::filesystem::path& folder, std::string_view text) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(text) != std::string::npos) out.insert(e.path().filename().string());
  }
  return out;
}

// A finished meeting of three sentences and their translations, each holding `marker`.
void record_meeting(History& h, const std::string& marker) {
  const auto meeting = *h.meeting_start("soniox");
  for (int i = 0; i < 3; ++i) {
    const auto sentence = *h.sentence_add(meeting, i * 1000, i * 1000 + 900, "ja", fmt::format("{} 文 {}", marker, i));
    ASSERT_TRUE(h.sentence_translated(sentence, fmt::format("{} câu {}", marker, i), "soniox").value_or(false));
  }
  ASSERT_TRUE(h.meeting_end(meeting));
}

constexpr std::string_view kWiped = "wiped-7c19e4";

// Once a wipe has answered, what it wiped is in no file of the store: not in
// the database's free pages, not in the write-ahead log.
TEST_F(Data, AWipeLeavesNoneOfTheWipedTextOnTheDisk) {
  record_meeting(*store, std::string(kWiped));
  ASSERT_FALSE(files_holding(dir / "live", kWiped).empty());
  ASSERT_TRUE(store->wipe().has_value());
  EXPECT_EQ(files_holding(dir / "live", kWiped), std::set<std::string>{});
}

// Another program reading the store (a backup tool) holds the write-ahead
// log's text back from the database file. A short read is waited out; one
// that goes on past the wait fails the wipe, whose rows are gone all the
// same, and a wipe once it has ended finishes the work.
TEST_F(Data, AWipeWaitsForAReaderAndFailsWhileTheReadGoesOn) {
  const auto file = dir / "live" / "history.db";
  struct Reader {
    sqlite3* db = nullptr;
    explicit Reader(const std::filesystem::path& f) {
      EXPECT_EQ(sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM meeting_sentences;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void let_go() { EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }
    ~Reader() { sqlite3_close(db); }
  };
  sqlite3* opened = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> probe(opened, sqlite3_close);
  auto schema_version = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(probe.get(), "PRAGMA schema_version", -1, &st, nullptr);
    const std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  };
  // The wipe has committed its VACUUM (which adds one to the schema's
  // version) and still holds the write lock: it is in its checkpoint.
  const std::int64_t before = schema_version();
  auto in_checkpoint = [&] {
    if (schema_version() != before + 1) return false;
    if (sqlite3_exec(probe.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_exec(probe.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  };

  record_meeting(*store, std::string(kWiped));
  {
    Reader reader(file);
    auto wiped = std::async(std::launch::async, [&] { return store->wipe(); });
    bool waited = false;
    while (!waited && wiped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) waited = in_checkpoint();
    reader.let_go();
    const auto r = wiped.get();
    EXPECT_TRUE(waited) << "the wipe did not wait for the reader";
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(files_holding(dir / "live", kWiped), std::set<std::string>{});
  }

  record_meeting(*store, std::string(kWiped));
  {
    Reader reader(file);
    const auto r = data_wipe(*store, *settings, count_changes());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "database is locked");
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meeting_sentences"), 0);
    reader.let_go();
  }
  ASSERT_TRUE(store->wipe().has_value());
  EXPECT_EQ(files_holding(dir / "live", kWiped), std::set<std::string>{});
}

// The store, its companions, backups and the folder are private whatever the umask.
// One new row of every kind the store gives ids to: a conversation, its
// thread and message, a review issue, a glossary term, a meeting and its
// sentence; their ids in that order.
std::vector<std::int64_t> give(History& h) {
  static int n = 0;
  const std::string name = "row " + std::to_string(++n);
  const auto conversation = *h.upsert_conversation("slack", "", "Acme", name);
  const auto thread = *h.create_thread(conversation, name);
  NewMessage m;
  m.thread_id = thread;
  m.direction = "review_vi";
  m.source = m.result = name;
  const auto message = *h.add_message(m);
  EXPECT_TRUE(h.save_review(message, "suggest", lang::Lang::Vi, {review::Issue{"grammar", "a", "b", "c"}}));
  const auto issue = *h.with_connection([](db::Connection& c) { return c.query_int64("SELECT max(id) FROM review_issues"); });
  const auto term = *h.add_glossary_term(name, name, "", TermKind::Term);
  const auto meeting = *h.meeting_start("soniox");
  const auto sentence = *h.sentence_add(meeting, 0, 1, "ja", name);
  EXPECT_TRUE(h.meeting_end(meeting));
  return {conversation, thread, message, issue, term, meeting, sentence};
}

void expect_above(const std::vector<std::int64_t>& later, const std::vector<std::int64_t>& earlier, const char* after) {
  const char* kinds[] = {"conversation", "thread", "message", "review issue", "glossary term", "meeting", "sentence"};
  for (std::size_t i = 0; i < later.size(); ++i) {
    EXPECT_GT(later[i], earlier[i]) << "a " << kinds[i] << " id was given again after " << after;
  }
}

// An id, once given, is never given again while the program runs, whatever
// took its row away: whatever still holds it finds no row, never another's.
TEST_F(Data, AnIdOnceGivenIsNotGivenAgain) {
  const auto older = dir / "older.db";
  const auto first = give(*store);
  ASSERT_TRUE(store->backup_to(older));  // its ids are below every one given from here on

  // The newest rows deleted: the user's delete, the end of a meeting in which
  // nothing was heard, retention.
  ASSERT_TRUE(store->meeting_delete(first[5]));
  ASSERT_TRUE(store->delete_glossary_term(first[4]));
  sql("DELETE FROM conversations");
  const auto silent = *store->meeting_start("soniox");
  ASSERT_TRUE(store->meeting_end(silent));
  EXPECT_GT(silent, first[5]);
  ASSERT_TRUE(store->delete_before(now_ms() + 1));
  const auto second = give(*store);
  expect_above(second, first, "a delete");
  EXPECT_GT(second[5], silent);

  ASSERT_TRUE(data_wipe(*store, *settings, count_changes()));
  const auto third = give(*store);
  expect_above(third, second, "a wipe");

  // The restored history keeps its rows and their ids, all below those given
  // since; new rows come above those given.
  ASSERT_TRUE(store->restore_from(older, lang::Lang::Vi));
  EXPECT_EQ(scalar(*store, "SELECT max(id) FROM meeting_sentences"), first[6]);
  const auto fourth = give(*store);
  expect_above(fourth, third, "a restore");
  // A fresh start of the program begins from what the file holds.
  store.reset();
  store = open_store(dir / "live" / "history.db");
  expect_above(give(*store), fourth, "a new start");
}

// A run that has given no id yet does not give the ids of its file again,
// nor those of a file restored since, whatever took their rows away: the
// pages may still hold them (the meetings tab's list, a glossary row being
// edited).
TEST_F(Data, TheFilesIdsAreNotGivenAgainInARunThatHasGivenNone) {
  // One row at `id` in each table whose ids the store gives.
  auto rows_at = [](const std::filesystem::path& path, std::int64_t id) {
    auto h = open_store(path);
    ASSERT_TRUE(h);
    sql(*h, fmt::format(
                "INSERT INTO conversations (id, app, name, last_active) VALUES ({0}, 'slack', 'c', 1);"
                "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES ({0}, {0}, 't', 1, 1);"
                "INSERT INTO messages (id, thread_id, direction, source, result, created_at) "
                "VALUES ({0}, {0}, 'review_vi', 's', 'r', 1);"
                "INSERT INTO review_issues (id, message_id, lang, kind, created_at) VALUES ({0}, {0}, 'vi', 'other', 1);"
                "INSERT INTO glossary_terms (id, ja, vi, created_at) VALUES ({0}, 'a', 'b', 1);"
                "INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES ({0}, 'zoom', 1, 2, 'soniox');"
                "INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source) "
                "VALUES ({0}, {0}, 0, 1, 'ja', 'x');",
                id));
  };
  const auto older = dir / "older" / "history.db", newer = dir / "newer" / "history.db";
  rows_at(older, 10);
  rows_at(newer, 30);
  auto restore = [](History& h, const std::filesystem::path& from) {
    auto r = h.restore_from(from, lang::Lang::Vi);
    ASSERT_TRUE(r) << r.error();
  };
  struct Case {
    const char* name;
    std::function<void(History&)> replace;
    std::int64_t held;  // the highest id the pages may hold
  };
  const Case cases[] = {
      {"a delete of the newest rows",
       [](History& h) {
         sql(h, "DELETE FROM meetings; DELETE FROM glossary_terms; DELETE FROM conversations;");
       },
       20},
      {"a wipe", [](History& h) { ASSERT_TRUE(h.wipe()); }, 20},
      {"a restore of an older backup", [&](History& h) { restore(h, older); }, 20},
      {"a wipe after a restore of a newer backup",
       [&](History& h) {
         restore(h, newer);
         ASSERT_TRUE(h.wipe());
       },
       30},
      {"a restore of an older backup after one of a newer",
       [&](History& h) {
         restore(h, newer);
         restore(h, older);
       },
       30},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start of the program on a file with rows at 20.
    const auto live = dir / ("live-" + std::to_string(++n)) / "history.db";
    rows_at(live, 20);
    auto h = open_store(live);
    ASSERT_TRUE(h);
    c.replace(*h);
    ASSERT_EQ(scalar(*h, "SELECT COUNT(*) FROM meetings WHERE id >= 20"), 0);
    expect_above(give(*h), std::vector<std::int64_t>(7, c.held), c.name);
  }
}

// A meeting being recorded keeps its history: a wipe or a restore is refused
// with the reason, in the user's language, until it has ended.
TEST_F(Data, AWipeOrARestoreWaitsForTheMeetingBeingRecorded) {
  const auto backup = dir / "backup.db";
  ASSERT_TRUE(store->backup_to(backup));
  const auto meeting = *store->meeting_start("soniox");
  ASSERT_TRUE(store->sentence_add(meeting, 0, 1, "ja", "聞こえますか"));

  EXPECT_EQ(data_wipe(*store, *settings, count_changes()).error(),
            "cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước");
  use_settings({{"language", "ja"}});
  EXPECT_EQ(data_restore(*store, *settings, answer(backup), count_changes()).error(),
            "会議がまだ進行中です。先に会議字幕をオフにしてください");
  EXPECT_TRUE(asked.empty()) << "no file is asked for";
  EXPECT_EQ(store->restore_from(backup, lang::Lang::Vi).error(), "cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meeting_sentences"), 1);
  // What it hears next is filed under it.
  ASSERT_TRUE(store->sentence_add(meeting, 1, 2, "ja", "はい"));

  ASSERT_TRUE(store->meeting_end(meeting));
  ASSERT_TRUE(data_restore(*store, *settings, answer(backup), count_changes()));
  ASSERT_TRUE(data_wipe(*store, *settings, count_changes()));
  EXPECT_EQ(changes, 2);
}

// What still holds an id of the history before a wipe or a restore writes
// nothing with it, least of all into the restored row that has that id.
TEST_F(Data, AnswersForTheHistoryBeforeAreNotFiledInTheRestoredOne) {
  // A backup of another history whose rows have the ids this store gives next.
  const auto other_file = dir / "other" / "history.db";
  {
    auto other = open_store(other_file);
    sql(*other,
        "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', 'other', 1);"
        "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 'theirs', 1, 1);"
        "INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES (1, 'zoom', 1, 2, 'soniox');"
        "INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source) VALUES (1, 1, 0, 1, 'ja', 'theirs');");
  }
  const auto conversation = *store->upsert_conversation("slack", "", "Acme", "mine");
  const auto generation = store->generation();
  const auto meeting = *store->meeting_start("soniox");
  const auto sentence = *store->sentence_add(meeting, 0, 1, "ja", "mine");
  ASSERT_TRUE(store->meeting_end(meeting));
  ASSERT_EQ(std::vector<std::int64_t>({conversation, meeting, sentence}), std::vector<std::int64_t>({1, 1, 1}));

  ASSERT_TRUE(store->restore_from(other_file, lang::Lang::Vi));
  EXPECT_NE(store->generation(), generation);
  // The AI's late translation of the sentence heard before.
  EXPECT_FALSE(store->sentence_translated(sentence, "của tôi", "claude").value_or(true));
  // A popup's answer filed with the ids it was given before.
  EXPECT_EQ(store->create_thread(conversation, "mine", generation).error().code, kHistoryReplaced);
  EXPECT_EQ(store->set_conversation_keigo(conversation, prompt::Keigo::Casual, generation).error().code,
            kHistoryReplaced);
  EXPECT_EQ(rows(*store, "SELECT translation, translator FROM meeting_sentences JOIN meetings ON meetings.id = meeting_id"),
            (std::vector<Row>{{"NULL", ""}}));
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM threads"), 1);
  EXPECT_EQ(rows(*store, "SELECT keigo FROM conversations"), (std::vector<Row>{{""}}));

  // A sentence deleted with its meeting is not there either.
  const auto later = *store->meeting_start("soniox");
  const auto heard = *store->sentence_add(later, 0, 1, "ja", "later");
  ASSERT_TRUE(store->meeting_end(later));
  ASSERT_TRUE(store->meeting_delete(later));
  EXPECT_FALSE(store->sentence_translated(heard, "muộn", "claude").value_or(true));
}

TEST(HistoryFiles, PrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{000}, mode_t{022}}) {
    TempDir dir;
    const mode_t old = ::umask(mask);
    auto h = open_store(dir / "data" / "app" / "history.db");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->add_glossary_term("a", "b", "", TermKind::Term).has_value());
    ASSERT_TRUE(h->backup_to(dir / "backup.db").has_value());
    EXPECT_EQ(shell_test::mode_of(dir / "data"), 0700u) << "umask " << mask;
    EXPECT_EQ(shell_test::mode_of(dir / "data" / "app"), 0700u) << "umask " << mask;
    for (const char* name : {"history.db", "history.db-wal", "history.db-shm"}) {
      EXPECT_EQ(shell_test::mode_of(dir / "data" / "app" / name), 0600u) << name << ", umask " << mask;
    }
    EXPECT_EQ(shell_test::mode_of(dir / "backup.db"), 0600u) << "umask " << mask;
    h.reset();
    // An existing store left readable by others is tightened at the next start.
    ::chmod((dir / "data" / "app").c_str(), 0755);
    ::chmod((dir / "data" / "app" / "history.db").c_str(), 0644);
    h = open_store(dir / "data" / "app" / "history.db");
    EXPECT_EQ(shell_test::mode_of(dir / "data" / "app"), 0700u);
    EXPECT_EQ(shell_test::mode_of(dir / "data" / "app" / "history.db"), 0600u);
    ::umask(old);
  }
}

// ---------------------------------------------------------------- retention

class Retention : public Data {
 protected:
  void log_to_ring() {
    logger = framework::logging::logger("sorvane_lib");
    ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    logger->sinks().push_back(ring);
  }
  void TearDown() override {
    if (logger) logger->sinks().pop_back();
  }
  std::string log() {
    std::string all;
    for (auto& l : ring->last_formatted()) all += l;
    return all;
  }
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring;
};

TEST_F(Retention, DeletesExactlyWhatIsOlder) {
  const std::int64_t day = 86'400'000;
  const std::int64_t now = now_ms();
  sql(*store, "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', 'c', 0);"
              "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES "
              "(1, 1, 'old', 0, 0), (2, 1, 'mixed', 0, 0), (3, 1, 'empty', 0, 0);");
  sql(*store, fmt::format("INSERT INTO messages (id, thread_id, direction, source, result, created_at) VALUES "
                          "(1, 1, 'ja_vi', 's', 'r', {0}), (2, 2, 'ja_vi', 's', 'r', {0}), (3, 2, 'ja_vi', 's', 'r', {1});"
                          "INSERT INTO review_issues (message_id, lang, kind, created_at) VALUES (1, 'ja', 'other', 0);"
                          "INSERT INTO meetings (id, app, started_at, listen) VALUES (1, '', {0}, 'l'), (2, '', {1}, 'l');"
                          "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES (1, 0, 1, 'ja', 'x');",
                          now - 91 * day, now - 89 * day));
  log_to_ring();
  apply_retention(*testing::settings_with(dir, {{"retentionMonths", 3}}), *store, count_changes());
  EXPECT_EQ(rows(*store, "SELECT id FROM messages"), (std::vector<Row>{{"3"}}));
  EXPECT_EQ(rows(*store, "SELECT title FROM threads"), (std::vector<Row>{{"mixed"}}));
  EXPECT_EQ(rows(*store, "SELECT id FROM meetings"), (std::vector<Row>{{"2"}}));
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meeting_sentences"), 0);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM review_issues"), 0);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_NE(log().find("deleted 2 messages older than 3 months"), std::string::npos) << log();
}

TEST_F(Retention, MonthsSetting) {
  struct Case {
    nlohmann::json value;
    std::int64_t months;
  };
  const std::vector<Case> cases = {
      {nullptr, 3},  {0, 0},      {-1, -1},      {2.5, 3},          {"6", 3},
      {true, 3},     {12, 12},    {3.0, 3},      {std::uint64_t{1} << 63, 3},
  };
  for (const auto& c : cases) {
    nlohmann::json s = nlohmann::json::object();
    if (!c.value.is_null()) s["retentionMonths"] = c.value;
    EXPECT_EQ(retention_months(*testing::settings_with(dir, s)), c.months) << c.value.dump();
  }
}

TEST_F(Retention, NothingOrOnlyMeetingsDeletedSendsNoEvent) {
  const std::int64_t day = 86'400'000;
  sql(*store, fmt::format("INSERT INTO meetings (app, started_at, listen) VALUES ('', {}, 'l');",
                          now_ms() - 400 * day));
  sql(*store, "INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'slack', 'c', 0);"
              "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 'empty', 0, 0);"
              "INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (1, 'x', 's', 'r', 0);");
  log_to_ring();
  for (const nlohmann::json& months : {nlohmann::json(0), nlohmann::json(-1),
                                       nlohmann::json(std::numeric_limits<std::int64_t>::max()),
                                       nlohmann::json(4'000'000'000LL)}) {
    apply_retention(*testing::settings_with(dir, {{"retentionMonths", months}}), *store, count_changes());
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM messages"), 1) << months.dump();
  }
  // Month counts whose span overflows keep everything, meetings included.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meetings"), 1);
  sql(*store, fmt::format("UPDATE messages SET created_at = {}", now_ms()));
  apply_retention(*testing::settings_with(dir, {{"retentionMonths", 12}}), *store, count_changes());
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(log().find("deleted"), std::string::npos) << log();
  // The empty thread stays while no message was deleted.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM threads"), 1);
}

}  // namespace
}  // namespace sorvane::history
