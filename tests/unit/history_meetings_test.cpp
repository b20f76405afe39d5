// The meetings store.
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "framework/app.hpp"
#include "history_testing.hpp"

namespace sorvane::history {
namespace {

using namespace testing;

class Meetings : public StoreTest {};

std::vector<meetings::Sentence> values(const meetings::Sentences& rows) {
  std::vector<meetings::Sentence> out;
  for (const auto& s : rows) out.push_back(*s);
  return out;
}

TEST_F(Meetings, LifeOfAMeeting) {
  // Nothing heard: no row stays.
  auto empty = store->meeting_start("soniox");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(store->meeting_end(*empty).has_value());
  EXPECT_TRUE(store->meetings()->empty());

  const auto id = *store->meeting_start("soniox");
  ASSERT_TRUE(store->meeting_set_app(id, "zoom").has_value());
  const auto s2 = *store->sentence_add(id, 500, 900, "ja", "二番目");
  const auto s1 = *store->sentence_add(id, 100, 400, "ja", "一番目");
  const auto s3 = *store->sentence_add(id, 500, 800, "", "same start");
  ASSERT_TRUE(store->sentence_translated(s1, "thứ nhất", "soniox").has_value());
  ASSERT_TRUE(store->sentence_translated(s1, "câu một", "claude").has_value());
  EXPECT_FALSE(store->sentence_translated(9999, "x", "nobody").value_or(true));
  EXPECT_EQ(rows(*store, "SELECT translator, listen FROM meetings"), (std::vector<Row>{{"claude", "soniox"}}));

  auto sentences = store->meeting_sentences(id);
  ASSERT_TRUE(sentences.has_value() && *sentences);
  EXPECT_EQ(values(**sentences), (std::vector<meetings::Sentence>{{s1, 100, 400, "ja", "一番目", "câu một"},
                                                                  {s2, 500, 900, "ja", "二番目", std::nullopt},
                                                                  {s3, 500, 800, "", "same start", std::nullopt}}));
  nlohmann::ordered_json j = *(**sentences)[1];
  EXPECT_EQ(j, (nlohmann::ordered_json{{"id", s2}, {"startMs", 500}, {"endMs", 900}, {"lang", "ja"}, {"source", "二番目"},
                               {"translation", nullptr}}));

  auto list = *store->meetings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ended_at, std::nullopt);
  EXPECT_EQ(list[0].sentences, 3);
  ASSERT_TRUE(store->meeting_end(id).has_value());
  list = *store->meetings();
  EXPECT_TRUE(list[0].ended_at.has_value());
  EXPECT_EQ(nlohmann::ordered_json(list[0]).size(), 5u);

  EXPECT_EQ(*store->meeting_sentences(id + 100), nullptr);
  ASSERT_TRUE(store->meeting_delete(id).has_value());
  ASSERT_TRUE(store->meeting_delete(id + 100).has_value());
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM meeting_sentences"), 0);
  // A sentence for a meeting that is gone fails with the foreign-key error.
  auto orphan = store->sentence_add(id, 0, 1, "ja", "x");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_NE(orphan.error().message.find("FOREIGN KEY"), std::string::npos) << orphan.error().message;
}

TEST_F(Meetings, OrderAndUnfinishedMeetings) {
  sql("INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES "
      "(1, 'a', 1000, NULL, 'l'), (2, 'b', 1000, NULL, 'l'), (3, 'c', 2000, NULL, 'l'), (4, 'd', 500, 600, 'l');"
      "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES "
      "(1, 0, 300, 'ja', 'x'), (1, 100, 700, 'ja', 'y'), (3, 0, 50, 'vi', 'z');");
  std::vector<std::int64_t> order;
  auto listed = store->meetings();
  ASSERT_TRUE(listed.has_value());
  for (const auto& m : *listed) order.push_back(m.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 2, 1, 4}));

  auto closed = store->meetings_close_unfinished();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, 2);
  EXPECT_EQ(rows(*store, "SELECT id, ended_at FROM meetings ORDER BY id"),
            (std::vector<Row>{{"1", "1700"}, {"3", "2050"}, {"4", "600"}}));
}

// A meeting read again is answered from memory: what was filed in between is
// there, in order, as a fresh read of the file has it; what deletes it or
// changes the file behind the store's back is seen too.
TEST_F(Meetings, AMeetingReadAgainIsWhatTheFileHolds) {
  const auto id = *store->meeting_start("soniox");
  const auto other = *store->meeting_start("soniox");
  auto again = [&] { return values(**store->meeting_sentences(id)); };
  auto from_file = [&] { return values(**open_store(dir / "history.db")->meeting_sentences(id)); };
  const auto a = *store->sentence_add(id, 1000, 1500, "ja", "一");
  ASSERT_EQ(again(), from_file());
  const auto b = *store->sentence_add(id, 500, 900, "en", "an earlier start goes first");
  ASSERT_TRUE(store->sentence_add(id, 1000, 1200, "ja", "the same start goes by id").has_value());
  const auto elsewhere = *store->sentence_add(other, 0, 1, "ja", "another meeting's");
  ASSERT_TRUE(store->sentence_translated(a, "một", "soniox").has_value());
  ASSERT_TRUE(store->sentence_translated(b, "sớm hơn", "claude").has_value());
  ASSERT_TRUE(store->sentence_translated(elsewhere, "khác", "claude").has_value());
  EXPECT_EQ(again().size(), 3u);
  EXPECT_EQ(again(), from_file());
  sql("UPDATE meeting_sentences SET source = 'changed' WHERE id = " + std::to_string(a));
  EXPECT_EQ(again(), from_file());
  EXPECT_EQ(values(**store->meeting_sentences(other)).size(), 1u);
  EXPECT_EQ(again(), from_file());

  ASSERT_TRUE(store->meeting_delete(id).has_value());
  EXPECT_EQ(*store->meeting_sentences(id), nullptr);
  const auto empty = *store->meeting_start("soniox");
  EXPECT_TRUE((*store->meeting_sentences(empty))->empty());
  ASSERT_TRUE(store->meeting_end(empty).has_value());  // nothing heard: the meeting goes
  EXPECT_EQ(*store->meeting_sentences(empty), nullptr);
  EXPECT_EQ(values(**store->meeting_sentences(other)).size(), 1u);
  ASSERT_TRUE(store->delete_before(now_ms() + 1).has_value());
  EXPECT_EQ(*store->meeting_sentences(other), nullptr);
}

// The answer of `meeting_sentences` as the bridge writes it for the page
// (the value's JSON text), or its error text.
std::string sentences_answer(const nlohmann::ordered_json& args) {
  framework::Invocation inv;
  inv.command = "meeting_sentences";
  inv.window = "main";
  inv.args = args;
  std::promise<std::string> answered;
  inv.resolve = [&answered](const std::expected<nlohmann::ordered_json, std::string>& result) {
    answered.set_value(result ? "ok " + result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                              : "error " + result.error());
  };
  EXPECT_TRUE(app::dispatch(framework::App::instance(), inv));
  return answered.get_future().get();
}

// The page gets the same bytes for rows that are hard to write: texts in
// other scripts, quotes, backslashes, control characters, a NUL, invalid
// UTF-8 (replaced as the JSON writer replaces it), an empty translation
// beside none, ids and times at the ends of the integer range.
TEST_F(Meetings, TheSentencesAnswerKeepsItsBytes) {
  // Each byte that cannot start or go on a character is one replacement character.
  auto bad = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\uFFFD";
    return s;
  };
  framework::App::instance().states().manage(store);
  sql("INSERT INTO meetings (id, app, started_at, listen) VALUES (42, 'zoom', 0, 'soniox'), (43, 'meet', 0, 'soniox');"
      "INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source, translation) VALUES "
      "(9007199254740993, 42, -9223372036854775808, 9223372036854775807, 'ja', '「引用」と\"quotes\" \\ back\\slash', NULL),"
      "(7, 42, 0, 1, '', char(1, 31, 127, 8, 12, 10, 13, 9) || '</script>' || char(8232) || '😀', ''),"
      "(9223372036854775807, 42, 0, 2, 'vi', CAST(x'E3818280C0AFEDA080FF41E381' AS TEXT), CAST(x'E341F4908080' AS TEXT)),"
      "(3, 42, 5, 4, 'en', CAST(x'610062' AS TEXT), 'Xin chào ''anh'' Tanaka'),"
      "(4, 43, 0, 1, 'ja', 'x', 'y');");
  EXPECT_EQ(sentences_answer({{"id", 42}}),
            "ok ["
            R"({"id":9007199254740993,"startMs":-9223372036854775808,"endMs":9223372036854775807,"lang":"ja",)"
            R"("source":"「引用」と\"quotes\" \\ back\\slash","translation":null},)"
            R"({"id":7,"startMs":0,"endMs":1,"lang":"","source":"\u0001\u001f)" "\x7F" R"(\b\f\n\r\t</script>)" "\u2028" R"(😀",)"
            R"("translation":""},)"
            R"({"id":9223372036854775807,"startMs":0,"endMs":2,"lang":"vi","source":"あ)" + bad(7) + "A" + bad(1) +
            R"(","translation":")" + bad(1) + "A" + bad(4) + R"("},)"
            R"({"id":3,"startMs":5,"endMs":4,"lang":"en","source":"a\u0000b","translation":"Xin chào 'anh' Tanaka"}])");
  EXPECT_EQ(sentences_answer({{"id", 43}}),
            R"(ok [{"id":4,"startMs":0,"endMs":1,"lang":"ja","source":"x","translation":"y"}])");
  EXPECT_EQ(sentences_answer({{"id", 44}}), "error no such meeting");
  // A value the store holds in another type fails the whole answer with the reader's text.
  sql("UPDATE meeting_sentences SET end_ms = 1.5 WHERE id = 4");
  EXPECT_EQ(sentences_answer({{"id", 43}}),
            "error Invalid column type Real at index: 2, name: end_ms (expected Integer)");
  EXPECT_EQ(sentences_answer({{"id", "43"}}),
            "error invalid args `id` for command `meeting_sentences`: invalid type: string \"43\", expected i64");
}

}  // namespace
}  // namespace sorvane::history
