// Japanese readings: ruby parts and the kana line.
#include "history/reading.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::reading {
namespace {

using Parts = std::vector<RubyPart>;

RubyPart p(std::string text) { return RubyPart{std::move(text), std::nullopt}; }
RubyPart r(std::string text, std::string ruby) { return RubyPart{std::move(text), std::move(ruby)}; }

TEST(Reading, WithTheDictionary) {
  ASSERT_TRUE(segmenter().available()) << "the IPADIC dictionary is not installed";
  struct Case {
    std::string text;
    Parts parts;
    std::string kana;
  };
  const std::vector<Case> cases = {
      {"私は学生です", {r("私", "わたし"), p("は"), r("学生", "がくせい"), p("です")}, "わたしは がくせいです"},
      {"食べる", {r("食", "た"), p("べる")}, "たべる"},
      {"漢字", {r("漢字", "かんじ")}, "かんじ"},
      {"お茶", {p("お"), r("茶", "ちゃ")}, "おちゃ"},
      {"テスト", {p("テスト")}, "テスト"},
      {"学生  です", {r("学生", "がくせい"), p("  です")}, "がくせい  です"},
      {"hello world", {p("hello world")}, "hello world"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    EXPECT_EQ(got.parts, c.parts) << c.text;
    EXPECT_EQ(got.kana, c.kana) << c.text;
    std::string joined;
    for (const auto& part : got.parts) joined += part.text;
    EXPECT_EQ(joined, c.text);
  }
  nlohmann::ordered_json j = read("お茶");
  EXPECT_EQ(j, nlohmann::ordered_json::parse(R"({"parts":[{"text":"お","ruby":null},{"text":"茶","ruby":"ちゃ"}],"kana":"おちゃ"})"));
}

TEST(Reading, PartsCoverAnyInput) {
  for (const std::string& text : {std::string("東京\u3000タワー\n\t々〆ヶ"), std::string(5000, 'a') + "日本",
                                 std::string("\xe6\x97\xa5\xff\xfe本"), std::string("a\0b", 3)}) {
    auto got = read(text);
    std::string joined;
    for (const auto& part : got.parts) {
      EXPECT_FALSE(part.text.empty());
      joined += part.text;
    }
    EXPECT_EQ(joined, text::sanitize_utf8(text));
  }
}

TEST(Reading, WordRules) {
  // 接頭詞 is never followed by a space; particles and suffixes attach.
  EXPECT_TRUE(analyse("ご", "接頭詞,名詞接続,*,*,*,*,ご,ゴ,ゴ").prefix);
  EXPECT_TRUE(analyse("さん", "名詞,接尾,人名,*,*,*,さん,サン,サン").attach);
  EXPECT_EQ(analyse("X", "名詞,一般,*,*,*,*,*").reading, std::nullopt);
  EXPECT_EQ(analyse("X", "").reading, std::nullopt);
  const std::vector<Word> words = {
      {"ご", "ご", false, true}, {"連絡", "れんらく", false, false}, {"ください", std::nullopt, false, false},
      {"。", std::nullopt, true, false}, {" ", std::nullopt, false, false}, {"東京", "とうきょう", false, false}};
  EXPECT_EQ(kana_of(words), "ごれんらく ください。 とうきょう");
  EXPECT_EQ(to_hiragana("カタカナーヴヵヶ・ヷ"), "かたかなーゔゕゖ・ヷ");
  EXPECT_TRUE(same_kana(U'カ', U'か'));
  EXPECT_FALSE(same_kana(U'ー', U'う'));
  // A reading that shares nothing with the surface gives one part.
  EXPECT_EQ(ruby_parts({{"今日", "きょう", false, false}}), (Parts{r("今日", "きょう")}));
  // Only the head and the tail are split off, never kana inside the word.
  EXPECT_EQ(ruby_parts({{"取り扱い", "とりあつかい", false, false}}), (Parts{r("取り扱", "とりあつか"), p("い")}));
}

TEST(Reading, MissingDictionaryWarnsOnceAndAnswersPlainText) {
  auto logger = framework::logging::logger("sorvane_lib::reading");
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  logger->sinks().push_back(ring);
  Segmenter missing({"/nonexistent/ipadic-utf8"});
  auto first = read(missing, "私は 学生です");
  auto second = read(missing, "食べる");
  logger->sinks().pop_back();
  EXPECT_EQ(first.parts, (Parts{p("私は 学生です")}));
  EXPECT_EQ(first.kana, "私は 学生です");
  EXPECT_EQ(second.parts, (Parts{p("食べる")}));
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not load the Japanese dictionary: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("warn"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace sorvane::reading
