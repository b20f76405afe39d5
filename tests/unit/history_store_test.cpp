// The store file: opening, schema, migrations of old files, and the reads
// and writes of conversations, threads and messages.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <thread>

#include "framework/logging.hpp"
#include "history/commands.hpp"
#include "history_testing.hpp"

namespace sorvane::history {
namespace {

using namespace testing;
using lang::TextLang;

// Captures what one logger writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : logger_(framework::logging::logger(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { logger_->sinks().pop_back(); }
  std::vector<std::string> lines() { return sink_->last_formatted(); }
  std::string joined() {
    std::string all;
    for (auto& l : lines()) all += l;
    return all;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(HistoryOpen, FreshFileInMissingFolderHasTheWholeSchema) {
  TempDir dir;
  auto h = open_store(dir / "a/b/history.db");
  ASSERT_TRUE(h);
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/history.db"));
  // Version 10 is the file format other builds read; the index of the
  // writing statistics comes without a version step.
  EXPECT_EQ(scalar(*h, "PRAGMA user_version"), 10);
  EXPECT_EQ(rows(*h, "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));
  EXPECT_EQ(scalar(*h, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(rows(*h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<Row>{{"conversations"}, {"glossary_terms"}, {"meeting_sentences"}, {"meetings"},
                              {"messages"}, {"review_issues"}, {"thread_corrections"}, {"threads"},
                              {"writing_advice"}}));
  EXPECT_EQ(rows(*h, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<Row>{{"meeting_sentences_by_meeting"}, {"messages_by_thread"}, {"messages_reviewed"}, {"review_issues_by_lang"},
                              {"threads_by_conversation"}}));
  // Column order of the rebuilt conversations table.
  EXPECT_EQ(rows(*h, "SELECT group_concat(name, ',') FROM pragma_table_info('conversations')"),
            (std::vector<Row>{{"id,app,org,workspace,name,last_active,keigo,note,legacy,targets"}}));
  EXPECT_EQ(rows(*h, "SELECT group_concat(name, ',') FROM pragma_table_info('messages')"),
            (std::vector<Row>{{"id,thread_id,direction,source,result,back,model,prompt_version,first_token_ms,"
                               "total_ms,created_at,feedback,mine,input_tokens,cached_tokens,output_tokens,verdict"}}));
}

TEST(HistoryOpen, NotADatabaseIsAnError) {
  TempDir dir;
  std::ofstream(dir / "history.db") << std::string(4096, 'x');
  auto h = History::open(dir / "history.db");
  ASSERT_FALSE(h.has_value());
  EXPECT_NE(h.error().message.find("not a database"), std::string::npos) << h.error().message;
}

TEST(HistoryMigrate, Version4TeamsRowBecomesLegacyAndMessagesKeepTheirThreads) {
  TempDir dir;
  auto h = open_old(dir, 4,
                    "INSERT INTO conversations (id, app, name, workspace, last_active) VALUES (7, 'teams', 'Team T', "
                    "'Org O', 100), (8, 'slack', 'general', 'acme', 50);"
                    "INSERT INTO threads (id, conversation_id, title, pinned, created_at, last_active) VALUES (3, 7, "
                    "'t', 1, 1, 2);"
                    "INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (3, 'ja_vi', "
                    "'こんにちは', 'xin chào', 5), (3, 'vi_ja', 'chào', 'やあ', 6);");
  ASSERT_TRUE(h);
  EXPECT_EQ(rows(*h, "SELECT id, app, org, workspace, name, legacy FROM conversations ORDER BY id"),
            (std::vector<Row>{{"7", "teams", "Org O", "", "Team T", "1"}, {"8", "slack", "", "acme", "general", "0"}}));
  EXPECT_EQ(rows(*h, "SELECT source, mine FROM messages ORDER BY id"),
            (std::vector<Row>{{"こんにちは", "0"}, {"chào", "1"}}));
  EXPECT_EQ(rows(*h, "SELECT id, conversation_id, pinned FROM threads"), (std::vector<Row>{{"3", "7", "0"}}));
  EXPECT_EQ(scalar(*h, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*h, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

  // The first channel of that team takes the row over.
  auto id = h->upsert_conversation("teams", "Org O", "Team T", "Channel C");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 7);
  EXPECT_EQ(rows(*h, "SELECT org, workspace, name, legacy FROM conversations WHERE id = 7"),
            (std::vector<Row>{{"Org O", "Team T", "Channel C", "0"}}));
  EXPECT_EQ(h->recent_messages(3, 10)->size(), 2u);
}

TEST(HistoryMigrate, Version6NotesBecomePeople) {
  TempDir dir;
  auto h = open_old(dir, 6,
                    "INSERT INTO conversations (app, name, last_active, keigo, note) VALUES "
                    "('slack', 'Tanaka', 111, 'formal', '  prefers short mails  '),"
                    "('slack', 'OnlyKeigo', 222, 'polite', ''),"
                    "('slack', 'Taken', 333, '', 'new note'),"
                    "('slack', 'Plain', 444, '', 'plain note');"
                    "INSERT INTO glossary_terms (ja, vi, note, created_at) VALUES ('Taken', 'Taken', 'old', 1);");
  ASSERT_TRUE(h);
  EXPECT_EQ(rows(*h, "SELECT ja, vi, note, created_at, kind FROM glossary_terms ORDER BY ja"),
            (std::vector<Row>{{"Plain", "Plain", "plain note", "444", "person"},
                              {"Taken", "Taken", "old", "1", "term"},
                              {"Tanaka", "Tanaka", "prefers short mails\nKeigo: formal", "111", "person"}}));
}

TEST(HistoryMigrate, NewerFileIsUsedUnchanged) {
  TempDir dir;
  auto file = dir / "history.db";
  exec_sql(file, "CREATE TABLE something (x); PRAGMA user_version = 11;");
  auto h = open_store(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(scalar(*h, "PRAGMA user_version"), 11);
  EXPECT_EQ(rows(*h, "SELECT name FROM sqlite_master"), (std::vector<Row>{{"something"}}));
}

TEST(HistoryMigrate, TheStatisticsIndexIsAddedOnlyToAFileAtVersion10) {
  const std::string has_index = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages_reviewed'";
  struct Case {
    int stored_version;
    int version_after;
    int index_after;
  };
  // A file at 10 without the index (written by another build) gains it and
  // stays at 10; a newer file is used as it is.
  for (const auto& c : {Case{10, 10, 1}, Case{11, 11, 0}}) {
    TempDir dir;
    auto file = dir / "history.db";
    ASSERT_TRUE(open_store(file));
    exec_sql(file, "DROP INDEX messages_reviewed; PRAGMA user_version = " + std::to_string(c.stored_version) + ";");
    auto h = open_store(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(scalar(*h, "PRAGMA user_version"), c.version_after) << c.stored_version;
    EXPECT_EQ(scalar(*h, has_index), c.index_after) << c.stored_version;
  }
}

TEST(HistoryMigrate, FailedStepKeepsThePreviousVersionAndForeignKeysOn) {
  TempDir dir;
  auto file = dir / "history.db";
  // A version 7 file that already has a table step 8 creates.
  exec_sql(file, testing::old_schema(7) + "CREATE TABLE review_issues (x); PRAGMA user_version = 7;");
  auto h = History::open(file);
  ASSERT_FALSE(h.has_value());
  EXPECT_NE(h.error().message.find("review_issues"), std::string::npos) << h.error().message;

  exec_sql(file, "DROP TABLE review_issues;");
  auto again = open_store(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(scalar(*again, "PRAGMA user_version"), history::kSchemaVersion);

  // The failed open left version 7 and no half-done step 8 behind.
  TempDir dir2;
  auto file2 = dir2 / "history.db";
  exec_sql(file2, testing::old_schema(7) + "CREATE TABLE review_issues (x); PRAGMA user_version = 7;");
  ASSERT_FALSE(History::open(file2).has_value());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file2.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version), "
                         "(SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'verdict')", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 7);
  EXPECT_EQ(sqlite3_column_int(st, 1), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(HistoryMigrate, DanglingRowsAreOnlyWarnedAbout) {
  TempDir dir;
  LogCapture log("sorvane_lib::history");
  auto h = open_old(dir, 6,
                    "INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (99, 'orphan', 1, 1);");
  ASSERT_TRUE(h);
  EXPECT_NE(log.joined().find("history: 1 rows refer to missing rows after migrating"), std::string::npos)
      << log.joined();
}

// ------------------------------------------------------------ conversations

class HistoryStore : public StoreTest {
 protected:
  std::int64_t conv(const char* app, const char* org, const char* ws, const char* name) {
    auto id = store->upsert_conversation(app, org, ws, name);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id.value_or(-1);
  }
};

TEST_F(HistoryStore, RowReadsAreTypedAndReportTheFirstBadColumn) {
  using db::Int, db::MaybeInt, db::MaybeText, db::Text;
  store->with_connection([](db::Connection& c) {
    auto row = c.one<Int, Text, MaybeInt, MaybeText, MaybeText>("SELECT 7, 'x', NULL, NULL, 'y'");
    ASSERT_TRUE(row.has_value()) << row.error().message;
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ(**row, std::make_tuple(Int{7}, Text{"x"}, MaybeInt{}, MaybeText{}, MaybeText{"y"}));

    struct Case {
      Result<std::optional<std::tuple<Int, Int, Text>>> got;
      std::string error;
    };
    const std::vector<Case> cases = {
        {c.one<Int, Int, Text>("SELECT 1 AS a, 'two' AS b, 3 AS c"),
         "Invalid column type Text at index: 1, name: b (expected Integer)"},
        {c.one<Int, Int, Text>("SELECT 1 AS a, 2 AS b, NULL AS c"),
         "Invalid column type Null at index: 2, name: c (expected Text)"},
        {c.one<Int, Int, Text>("SELECT 1 AS a, 2 AS b"), "Invalid column index: 2"},
    };
    for (const auto& k : cases) {
      ASSERT_FALSE(k.got.has_value()) << k.error;
      EXPECT_EQ(k.got.error().message, k.error);
    }

    auto none = c.one<Int>("SELECT 1 WHERE 0");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto returned = c.returning<Int>("SELECT 1 WHERE 0");
    ASSERT_FALSE(returned.has_value());
    EXPECT_EQ(returned.error().message, "Query returned no rows");

    auto st = c.query("SELECT column1, column2 FROM (VALUES (3, 'c'), (1, 'a'), (2, NULL)) WHERE column1 >= ?1", 2);
    ASSERT_TRUE(st.has_value());
    auto all = st->collect<Int, MaybeText>([](Int n, MaybeText t) { return std::to_string(n) + t.value_or("-"); });
    ASSERT_TRUE(all.has_value()) << all.error().message;
    EXPECT_EQ(*all, (std::vector<std::string>{"3c", "2-"}));
  });
}

TEST_F(HistoryStore, UpsertFindsExactRowsAndTakesOverLegacyTeamsRows) {
  const auto a = conv("slack", "", "W", "C");
  sql("UPDATE conversations SET last_active = 1 WHERE id = " + std::to_string(a));
  EXPECT_EQ(conv("slack", "", "W", "C"), a);
  EXPECT_GT(scalar(*store, "SELECT last_active FROM conversations WHERE id = " + std::to_string(a)), 1);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM conversations"), 1);

  // A legacy row matched exactly keeps its name and loses the mark.
  sql("INSERT INTO conversations (id, app, org, workspace, name, last_active, legacy) VALUES (50, 'teams', 'O', '', "
      "'T', 1, 1), (60, 'teams', 'O', '', 'T2', 1, 0)");
  EXPECT_EQ(conv("teams", "O", "", "T"), 50);
  EXPECT_EQ(rows(*store, "SELECT workspace, name, legacy FROM conversations WHERE id = 50"),
            (std::vector<Row>{{"", "T", "0"}}));
  sql("UPDATE conversations SET legacy = 1 WHERE id = 50");
  EXPECT_EQ(conv("teams", "O", "T", "C"), 50);
  EXPECT_EQ(rows(*store, "SELECT workspace, name, legacy FROM conversations WHERE id = 50"),
            (std::vector<Row>{{"T", "C", "0"}}));
  EXPECT_NE(conv("teams", "O", "T", "C2"), 50);
  // A non-legacy row named after the team is not taken over.
  EXPECT_NE(conv("teams", "O", "T2", "C"), 60);
}

TEST_F(HistoryStore, ConversationPreferences) {
  const auto id = conv("slack", "", "W", "C");
  EXPECT_EQ(*store->conversation(id), (ConversationInfo{"C", std::nullopt, {}}));
  EXPECT_EQ(*store->conversation(id + 100), std::nullopt);

  ASSERT_TRUE(conversation_keigo_set(*store, id, prompt::Keigo::Formal).has_value());
  EXPECT_EQ(store->conversation(id)->value().keigo, prompt::Keigo::Formal);
  for (const char* stored : {"", "FORMAL", "formal "}) {
    sql(std::string("UPDATE conversations SET keigo = '") + stored + "'");
    EXPECT_EQ(store->conversation(id)->value().keigo, std::nullopt) << stored;
  }

  ASSERT_TRUE(conversation_target_set(*store, id, TextLang::Ja, TextLang::En).has_value());
  EXPECT_EQ(rows(*store, "SELECT targets FROM conversations"), (std::vector<Row>{{"ja=en"}}));
  ASSERT_TRUE(conversation_target_set(*store, id, TextLang::Vi, TextLang::Ja).has_value());
  EXPECT_EQ(rows(*store, "SELECT targets FROM conversations"), (std::vector<Row>{{"vi=ja,ja=en"}}));
  EXPECT_EQ(store->conversation(id)->value().targets,
            (Targets{{TextLang::Vi, TextLang::Ja}, {TextLang::Ja, TextLang::En}}));
  // Unknown ids change nothing and are no error.
  EXPECT_TRUE(conversation_target_set(*store, id + 100, TextLang::Vi, TextLang::En).has_value());
  EXPECT_TRUE(conversation_keigo_set(*store, id + 100, prompt::Keigo::Casual).has_value());
}

TEST(HistoryTargets, ParseAndFormat) {
  struct Case {
    std::string text;
    Targets want;
    std::string formatted;
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"ja=en,vi=ja,xx=vi, en=ja,ja=vi", {{TextLang::Ja, TextLang::Vi}, {TextLang::Vi, TextLang::Ja}}, "vi=ja,ja=vi"},
      {"en=en", {{TextLang::En, TextLang::En}}, "en=en"},
      {"ja=en=vi,vi", {}, ""},
      {",,=,ja=,=vi,JA=EN", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_targets(c.text), c.want) << c.text;
    EXPECT_EQ(format_targets(parse_targets(c.text)), c.formatted) << c.text;
  }
}

TEST_F(HistoryStore, ThreadsAndMessages) {
  const auto conv_id = conv("slack", "", "W", "C");
  sql("INSERT INTO threads (id, conversation_id, title, created_at, last_active, archived) VALUES "
      "(1, " + std::to_string(conv_id) + ", 't1', 0, 100, 0), (2, " + std::to_string(conv_id) + ", 't2', 0, 200, 0), "
      "(3, " + std::to_string(conv_id) + ", 'archived', 0, 300, 1), (4, " + std::to_string(conv_id) + ", 'old', 0, 99, 0)");
  auto threads = store->recent_threads(conv_id, 100, 8);
  ASSERT_TRUE(threads.has_value());
  EXPECT_EQ(*threads, (std::vector<ThreadInfo>{{2, "t2", 200}, {1, "t1", 100}}));
  EXPECT_EQ(store->recent_threads(conv_id, 0, 1)->size(), 1u);
  EXPECT_EQ(*store->thread(4), (ThreadInfo{4, "old", 99}));
  EXPECT_EQ(*store->thread(42), std::nullopt);

  // Six messages; two share a creation time and come in id order.
  sql("INSERT INTO messages (id, thread_id, direction, source, result, created_at, mine) VALUES "
      "(1, 1, 'ja_vi', 's1', 'r1', 10, 0), (2, 1, 'vi_ja', 's2', 'r2', 20, 1), (3, 1, 'vi_ja', 's3', 'r3', 30, 1),"
      "(5, 1, 'vi_ja', 's5', 'r5', 40, 1), (4, 1, 'ja_vi', 's4', 'r4', 40, 0), (6, 1, 'review_ja', 's6', 'r6', 50, 1)");
  auto msgs = store->recent_messages(1, 4);
  ASSERT_TRUE(msgs.has_value());
  std::vector<std::string> sources;
  for (const auto& m : *msgs) sources.push_back(m.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"s3", "s4", "s5", "s6"}));
  EXPECT_EQ((*msgs)[1], (MessageInfo{"ja_vi", "s4", "r4", false}));
  EXPECT_TRUE(store->recent_messages(42, 4)->empty());

  // A row that does not read fails the whole list.
  sql("INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (" + std::to_string(conv_id) +
      ", 'x', 0, 500); UPDATE threads SET title = X'00' WHERE title = 'x'");
  EXPECT_FALSE(store->recent_threads(conv_id, 0, 8).has_value());
}

TEST_F(HistoryStore, FilingAndUsage) {
  EXPECT_EQ(*store->usage(), (Usage{std::nullopt, 0}));
  const auto conv_id = conv("other", "", "", "Notes");
  auto thread_id = store->create_thread(conv_id, "Thread mới");
  ASSERT_TRUE(thread_id.has_value());
  NewMessage m;
  m.thread_id = *thread_id;
  m.direction = "review_vi";
  m.source = "tôi đi học";
  m.result = "Tôi đi học.";
  m.model = "m";
  m.prompt_version = 18;
  m.total_ms = 1200;
  m.tokens = Tokens{10, std::nullopt, 5};
  auto id = store->add_message(m);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(rows(*store, "SELECT first_token_ms, total_ms, input_tokens, cached_tokens, output_tokens, mine, "
                         "created_at = (SELECT last_active FROM threads) FROM messages"),
            (std::vector<Row>{{"NULL", "1200", "10", "NULL", "5", "1", "1"}}));
  ASSERT_TRUE(store->save_review(*id, "ok", lang::Lang::Vi,
                                 {review::Issue{"spelling", "a", "b", "c"}, review::Issue{"other", "", "", "d"}})
                  .has_value());
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM review_issues WHERE lang = 'vi'"), 2);
  auto usage = store->usage();
  EXPECT_EQ(usage->count, 1);
  EXPECT_TRUE(usage->first.has_value());

  // A message for a thread that does not exist is refused by the foreign key.
  m.thread_id = 999;
  EXPECT_FALSE(store->add_message(m).has_value());
  // A failed review leaves no verdict and no issues.
  sql("CREATE TRIGGER t BEFORE INSERT ON review_issues WHEN NEW.kind = 'grammar' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(store->save_review(*id, "error", lang::Lang::Vi,
                                  {review::Issue{"other", "", "", "x"}, review::Issue{"grammar", "", "", "y"}})
                   .has_value());
  EXPECT_EQ(rows(*store, "SELECT verdict FROM messages"), (std::vector<Row>{{"ok"}}));
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM review_issues"), 2);
}

TEST(HistoryTokens, JsonWritesAbsentCountsAsNull) {
  nlohmann::ordered_json j = Tokens{1, std::nullopt, 3};
  EXPECT_EQ(j.dump(), R"({"input":1,"cached":null,"output":3})");
}

TEST_F(HistoryStore, HostileTextIsStoredAsData) {
  const std::vector<std::string> texts = {
      "'); DROP TABLE messages; --", "\" OR 1=1 --", std::string("nul\0byte", 8), "\xff\xfe not utf8",
      std::string(1 << 20, 'x'), ""};
  for (const auto& t : texts) {
    auto id = store->upsert_conversation(t, t, t, t);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(store->conversation(*id)->value().name, t);
    auto thread_id = store->create_thread(*id, t);
    ASSERT_TRUE(thread_id.has_value());
    NewMessage m;
    m.thread_id = *thread_id;
    m.direction = t;
    m.source = t;
    m.result = t;
    ASSERT_TRUE(store->add_message(m).has_value());
    EXPECT_EQ(store->recent_messages(*thread_id, 1)->at(0).source, t);
  }
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 9);
}

TEST_F(HistoryStore, ConcurrentUpsertsCreateOneRow) {
  std::vector<std::thread> workers;
  std::vector<std::int64_t> ids(8);
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] { ids[i] = store->upsert_conversation("slack", "", "W", "same").value_or(-1); });
  }
  for (auto& w : workers) w.join();
  for (auto id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM conversations"), 1);
}

}  // namespace
}  // namespace sorvane::history
