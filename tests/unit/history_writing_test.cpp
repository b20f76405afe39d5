// Review lines, writing statistics and writing advice.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "history/writing.hpp"
#include "history_testing.hpp"
#include "history/review.hpp"

namespace sorvane::history {
namespace {

using review::AdviceItem;
using review::Issue;
using testing::StoreTest;

TEST(ReviewIssues, LinesToIssues) {
  struct Case {
    std::string line;
    std::vector<Issue> want;
  };
  const std::vector<Case> cases = {
      {"- grammar || 私わ || 私は || particle", {{"grammar", "私わ", "私は", "particle"}}},
      {"* Keigo || 行く || いらっしゃる", {{"politeness", "行く", "いらっしゃる", ""}}},
      {"•・-*spelling||a||b||c||d||e", {{"spelling", "a", "b", "c"}}},
      {"- * grammar || a || b || c", {{"other", "a", "b", "c"}}},  // one unbroken run of bullets only
      {"1. grammar || a || b || c", {{"other", "a", "b", "c"}}},
      {"natural || sounds stiff", {{"natural", "", "", "sounds stiff"}}},
      {"word choice || same || same || why", {{"word_choice", "", "", "why"}}},
      {"Ngữ Pháp: thiếu chủ ngữ", {{"grammar", "", "", "thiếu chủ ngữ"}}},
      {"敬語：丁寧に", {{"politeness", "", "", "丁寧に"}}},
      {"other: something", {{"other", "", "", "other: something"}}},
      {"unknown: something", {{"other", "", "", "unknown: something"}}},
      {"a very long kind word: x", {{"other", "", "", "a very long kind word: x"}}},
      {"note: grammar: x", {{"other", "", "", "note: grammar: x"}}},
      {"just a sentence", {{"other", "", "", "just a sentence"}}},
      {"\r\n  \n-*•・\n\r\n ** ", {}},
      {"grammar || a || b || c\r\nspelling || d || e || f", {{"grammar", "a", "b", "c"}, {"spelling", "d", "e", "f"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(review::parse_issues(c.line), c.want) << c.line;
}

TEST(ReviewIssues, KindWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" GRAMMAR ", "grammar"},     {"文法", "grammar"},          {"NGỮ PHÁP", "grammar"},
      {"xưng hô", "politeness"},    {"呼び方", "politeness"},      {"Naturalness", "natural"},
      {"Tự nhiên", "natural"},      {"Word Choice", "word_choice"}, {"dùng từ", "word_choice"},
      {"dấu", "spelling"},          {"表記", "spelling"},          {"da\u0301u", "other"},
      {"word-choice", "other"},     {"", "other"},                {"\xff", "other"},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(review::normalize(word), kind) << word;
}

TEST(ReviewAdvice, LinesToHabits) {
  struct Case {
    std::string section;
    std::vector<AdviceItem> want;
  };
  const std::vector<Case> cases = {
      {"1. Particles || Watch は and が || 私は学生です", {{"Particles", "Watch は and が", "私は学生です"}}},
      {"-•Keigo||Use です", {{"Keigo", "Use です", ""}}},
      {"- • Keigo", {{"• Keigo", "", ""}}},
      {"- 2. Numbered", {{"2. Numbered", "", ""}}},
      {"2024 plans || a", {{"plans", "a", ""}}},
      {"* Star || kept", {{"* Star", "kept", ""}}},
      {"|| no title || x\n\n", {}},
      {"a\nb\nc\nd\ne\nf\ng", {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}, {"e", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(review::parse_advice(c.section), c.want) << c.section;
}

class Writing : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (!store) return;
    sql("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'c', 0);"
        "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 0, 0);");
  }
  // A review message and its issues, all created at `at`.
  void review(const std::string& direction, const std::string& verdict, std::int64_t at,
              const std::vector<Issue>& issues) {
    const std::string lang = direction == "review_ja" ? "ja" : "vi";
    sql(fmt::format("INSERT INTO messages (thread_id, direction, source, result, created_at, verdict) VALUES "
                    "(1, '{}', 's', 'r', {}, '{}')",
                    direction, at, verdict));
    for (const auto& i : issues) {
      sql(fmt::format("INSERT INTO review_issues (message_id, lang, kind, wrong, fix, explanation, created_at) "
                      "VALUES (last_insert_rowid() * 0 + (SELECT MAX(id) FROM messages), '{}', '{}', '{}', '{}', "
                      "'{}', {})",
                      lang, i.kind, i.wrong, i.fix, i.explanation, at));
    }
  }
};

TEST_F(Writing, StatisticsPerLanguage) {
  const std::int64_t now = now_ms();
  const std::int64_t day = 86'400'000;
  review("review_ja", "ok", now - 1 * day, {});
  review("review_ja", "suggest", now - 2 * day,
         {{"grammar", "Watashi", "私", "a"}, {"politeness", "行く", "いらっしゃる", "b"}});
  review("review_ja", "", now - 3 * day, {{"grammar", "WATASHI", "わたし", "c"}});  // no verdict: issues still count
  review("review_ja", "error", now - 4 * day, {{"natural", "watashi", "僕", "d"}, {"grammar", "", "", "e"}});
  review("review_ja", "ok", now - 40 * day, {{"spelling", "行く", "ゆく", "f"}});
  review("review_vi", "weird", now - 1 * day, {{"spelling", "Đi", "đi", "g"}, {"spelling", "đi", "Đi", "h"}});
  review("ja_vi", "ok", now, {});  // not a review direction

  auto overview = writing_stats(*store, 30);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  const auto& ja = (*overview)["languages"][0];
  const auto& vi = (*overview)["languages"][1];
  EXPECT_EQ(ja["lang"], "ja");
  EXPECT_EQ(ja["reviews"], 3);
  EXPECT_EQ(ja["clean"], 1);
  EXPECT_EQ(ja["kinds"], nlohmann::ordered_json::parse(R"([{"kind":"grammar","count":3},{"kind":"natural","count":1},
                                                 {"kind":"politeness","count":1}])"));
  // "Watashi" three times with different ASCII case: one entry with the newest row's kind and fix.
  EXPECT_EQ(ja["repeated"], nlohmann::ordered_json::parse(R"([{"kind":"grammar","wrong":"Watashi","fix":"私","count":3}])"));
  ASSERT_EQ(ja["recent"].size(), 5u);
  EXPECT_EQ(ja["recent"][0]["explanation"], "b");  // newest first, ties by larger id
  EXPECT_EQ(vi["reviews"], 1);
  EXPECT_EQ(vi["clean"], 0);
  // Vietnamese wrong texts that differ in a non-ASCII letter's case are not grouped.
  EXPECT_TRUE(vi["repeated"].empty());

  auto all = writing_stats(*store, std::nullopt);
  EXPECT_EQ((*all)["languages"][0]["reviews"], 4);
  EXPECT_EQ((*all)["languages"][0]["repeated"][0]["count"], 3);
  EXPECT_EQ((*all)["languages"][0]["repeated"].size(), 2u);  // 行く twice over all time

  // Windows that cannot be computed count as all time; a window in the future counts nothing.
  EXPECT_EQ(stats_since(std::numeric_limits<std::int64_t>::max(), now), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(stats_since(std::nullopt, now), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(stats_since(30, now), now - 30 * day);
  EXPECT_EQ((*writing_stats(*store, -5))["languages"][0]["reviews"], 0);
}

TEST_F(Writing, EmptyHistoryHasBothLanguages) {
  auto overview = writing_stats(*store, 90);
  ASSERT_TRUE(overview.has_value());
  EXPECT_EQ(*overview, nlohmann::ordered_json::parse(R"({"languages":[
      {"lang":"ja","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]},
      {"lang":"vi","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]}]})"));
}

TEST_F(Writing, AdviceIsMadeStoredAndGoesStale) {
  std::vector<AdviceRequest> sent;
  std::expected<std::optional<std::string>, std::string> reply = std::optional<std::string>(
      "1. Particles || Watch は || 私は\n- Keigo || Use です || です");
  AdviceCompletion complete = [&](const AdviceRequest& r) {
    sent.push_back(r);
    return reply;
  };

  // Nothing recorded: the interface language's text, and no request.
  EXPECT_EQ(writing_advice_make(*store, *settings, lang::Lang::Ja, complete).error(), "Chưa có lỗi nào để phân tích");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(*writing_advice_get(*store, lang::Lang::Ja), nullptr);

  const std::int64_t old = now_ms() - 100'000;
  for (int i = 0; i < 85; ++i) review("review_ja", "suggest", old + i, {{"grammar", fmt::format("w{}", i), "f", "x"}});
  review("review_ja", "suggest", old + 85, {{"other", "", "", "x"}});

  auto made = writing_advice_make(*store, *settings, lang::Lang::Ja, complete);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].advice_lang, lang::Lang::Ja);
  EXPECT_EQ(sent[0].user_lang, lang::Lang::Vi);
  const auto lines = sent[0].text;
  EXPECT_TRUE(lines.starts_with("other ||  || \ngrammar || w84 || f\n")) << lines.substr(0, 60);
  EXPECT_TRUE(lines.ends_with("grammar || w6 || f")) << lines;  // the newest 80 only
  EXPECT_EQ((*made)["items"], nlohmann::ordered_json::parse(R"([{"title":"Particles","advice":"Watch は","example":"私は"},
                                                        {"title":"Keigo","advice":"Use です","example":"です"}])"));
  EXPECT_EQ((*made)["stale"], false);
  EXPECT_EQ(*writing_advice_get(*store, lang::Lang::Ja), *made);
  EXPECT_EQ(testing::rows(*store, "SELECT items FROM writing_advice")[0][0],
            R"([{"title":"Particles","advice":"Watch は","example":"私は"},{"title":"Keigo","advice":"Use です","example":"です"}])");

  // Failures keep the stored advice.
  settings = testing::settings_with(dir, {{"language", "ja"}});
  reply = std::optional<std::string>("|| no title\n");
  EXPECT_EQ(writing_advice_make(*store, *settings, lang::Lang::Ja, complete).error(), "AIから助言が返りませんでした");
  reply = std::optional<std::string>();
  EXPECT_EQ(writing_advice_make(*store, *settings, lang::Lang::Ja, complete).error(), "AIから応答がありません");
  reply = std::unexpected(std::string("Claude: rate limited"));
  EXPECT_EQ(writing_advice_make(*store, *settings, lang::Lang::Ja, complete).error(), "Claude: rate limited");
  EXPECT_EQ(*writing_advice_get(*store, lang::Lang::Ja), *made);

  // A problem recorded at the same moment does not make it stale; a later one does.
  const auto at = (*made)["createdAt"].get<std::int64_t>();
  review("review_ja", "suggest", at, {{"grammar", "same", "moment", ""}});
  review("review_vi", "suggest", at + 5, {{"grammar", "other", "language", ""}});
  EXPECT_EQ((*writing_advice_get(*store, lang::Lang::Ja))["stale"], false);
  review("review_ja", "suggest", at + 1, {{"grammar", "later", "one", ""}});
  EXPECT_EQ((*writing_advice_get(*store, lang::Lang::Ja))["stale"], true);

  // An items text that does not read gives an empty list.
  sql("UPDATE writing_advice SET items = '{\"not\": \"a list\"}'");
  auto broken = writing_advice_get(*store, lang::Lang::Ja);
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE((*broken)["items"].empty());
  EXPECT_EQ((*broken)["createdAt"], at);
}

}  // namespace
}  // namespace sorvane::history
