#pragma once
// Shared helpers of the history tests: a private folder per test, raw SQL
// on a database file, a settings store written from JSON, and a fixture
// with a fresh store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "history/history.hpp"
#include "shell/settings.hpp"

namespace sorvane::history::testing {

using Row = std::vector<std::string>;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("sorvane-history-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs SQL on a file through a separate connection (fixtures of old versions).
inline void exec_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// All rows of a query on the store's connection, each column as text ("NULL" for null).
inline std::vector<std::vector<std::string>> rows(History& h, const std::string& sql) {
  return h.with_connection([&](db::Connection& conn) {
    std::vector<std::vector<std::string>> out;
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    if (!st) return out;
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message);
      if (!row || !*row) break;
      std::vector<std::string> r;
      for (int c = 0;; ++c) {
        auto t = st->opt_text(c);
        if (t) {
          r.push_back(t->value_or("NULL"));
          continue;
        }
        auto i = st->opt_int64(c);
        if (i) {
          r.push_back(*i ? std::to_string(**i) : "NULL");
          continue;
        }
        break;
      }
      out.push_back(std::move(r));
    }
    return out;
  });
}

// A store file as an older release left it: versions 4, 6 and 7 are known here.
inline std::string old_schema(int version) {
  std::string conversations =
      version >= 6 ? "CREATE TABLE conversations (id INTEGER PRIMARY KEY, app TEXT NOT NULL, org TEXT NOT NULL DEFAULT '', "
                     "workspace TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, last_active INTEGER NOT NULL, "
                     "keigo TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '', legacy INTEGER NOT NULL DEFAULT 0, "
                     "UNIQUE (app, org, workspace, name));"
                   : "CREATE TABLE conversations (id INTEGER PRIMARY KEY, app TEXT NOT NULL, name TEXT NOT NULL, "
                     "workspace TEXT NOT NULL DEFAULT '', last_active INTEGER NOT NULL, keigo TEXT NOT NULL DEFAULT '', "
                     "note TEXT NOT NULL DEFAULT '', UNIQUE (app, name, workspace));";
  std::string sql = conversations +
      "CREATE TABLE threads (id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL REFERENCES conversations(id) "
      "ON DELETE CASCADE, title TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, "
      "last_active INTEGER NOT NULL, archived INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', "
      "summary_messages INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX threads_by_conversation ON threads (conversation_id, last_active DESC);"
      "CREATE TABLE messages (id INTEGER PRIMARY KEY, thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE "
      "CASCADE, direction TEXT NOT NULL, source TEXT NOT NULL, result TEXT NOT NULL, back TEXT NOT NULL DEFAULT '', "
      "model TEXT NOT NULL DEFAULT '', prompt_version INTEGER NOT NULL DEFAULT 0, first_token_ms INTEGER, total_ms "
      "INTEGER, created_at INTEGER NOT NULL, feedback INTEGER NOT NULL DEFAULT 0" +
      std::string(version >= 5 ? ", mine INTEGER NOT NULL DEFAULT 1" : "") +
      std::string(version >= 7 ? ", input_tokens INTEGER, cached_tokens INTEGER, output_tokens INTEGER" : "") +
      ");"
      "CREATE INDEX messages_by_thread ON messages (thread_id, created_at);"
      "CREATE TABLE thread_corrections (id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL, from_thread "
      "INTEGER, to_thread INTEGER NOT NULL, created_at INTEGER NOT NULL);"
      "CREATE TABLE glossary_terms (id INTEGER PRIMARY KEY, ja TEXT NOT NULL, vi TEXT NOT NULL, note TEXT NOT NULL "
      "DEFAULT '', created_at INTEGER NOT NULL" +
      std::string(version >= 7 ? ", kind TEXT NOT NULL DEFAULT 'term'" : "") +
      ", UNIQUE (ja, vi));"
      "PRAGMA user_version = " + std::to_string(version) + ";";
  return sql;
}

inline std::int64_t scalar(History& h, const std::string& sql) {
  return h.with_connection([&](db::Connection& conn) {
    auto v = conn.query_int64(sql.c_str());
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
    return v ? *v : -1;
  });
}

inline std::shared_ptr<History> open_store(const std::filesystem::path& file) {
  auto h = History::open(file);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().message);
  return h ? *h : nullptr;
}

inline std::shared_ptr<settings::SettingsStore> settings_with(const TempDir& dir, const nlohmann::json& value) {
  auto path = dir / "settings.json";
  std::ofstream(path) << value.dump();
  return settings::SettingsStore::load(path);
}

// A store on "history.db" in `dir` that an older release left at `version`,
// after `sql` ran on it.
inline std::shared_ptr<History> open_old(const TempDir& dir, int version, const std::string& sql) {
  auto file = dir / "history.db";
  exec_sql(file, old_schema(version) + sql);
  return open_store(file);
}

// A fresh store in a private folder for each test, with a settings store in
// Vietnamese beside it.
class StoreTest : public ::testing::Test {
 protected:
  // `file` is the store's path inside the folder.
  explicit StoreTest(std::string file = "history.db") : file_(std::move(file)) {}
  void SetUp() override {
    store = open_store(dir / file_);
    ASSERT_TRUE(store);
    use_settings({{"language", "vi"}});
  }
  void use_settings(const nlohmann::json& value) { settings = settings_with(dir, value); }
  // Runs SQL on the store's own connection, or on another store's.
  void sql(const std::string& text) { sql(*store, text); }
  static void sql(History& h, const std::string& text) {
    h.with_connection([&](db::Connection& c) {
      auto r = c.exec(text.c_str());
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message) << "\n" << text;
    });
  }

  TempDir dir;
  std::shared_ptr<History> store;
  std::shared_ptr<settings::SettingsStore> settings;

 private:
  std::string file_;
};

}  // namespace sorvane::history::testing
