// Japanese readings: ruby parts and the kana line.
#include "history/reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The analyser, recording the longest text it was handed.
class Recording : public Segmenter {
 public:
  using Segmenter::Segmenter;
  bool words(std::string_view run, std::vector<Word>& out) override {
    longest = std::max(longest, run.size());
    return Segmenter::words(run, out);
  }
  std::size_t longest = 0;
};

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(Reading, LongRunsReachTheAnalyserInBoundedPieces) {
  // The analyser's cost grows with the square of a stretch of one kind of
  // character: whatever the run, what it is handed stays short, and the
  // parts still cover the text.
  Recording seg(dictionary_dirs());
  ASSERT_TRUE(seg.available());
  for (const std::string& text : {repeated("a", 100000), repeated("ア", 100000), repeated("ｱ1", 50000),
                                 repeated("😀", 100000), repeated("！", 100000), repeated("一", 100000),
                                 repeated("食べ", 50000), repeated("ああ", 50000)}) {
    seg.longest = 0;
    auto got = read(seg, text);
    EXPECT_LE(seg.longest, kLongestPiece) << text.substr(0, 12);
    std::string joined;
    for (const auto& part : got.parts) joined += part.text;
    EXPECT_EQ(joined, text) << text.substr(0, 12);
  }
}

TEST(Reading, NormalTextReadsAsOneWholeRun) {
  // Sentences without white space between them, far longer than one piece:
  // cut only between sentences, they read exactly as the whole run does.
  const std::vector<std::string> sentences = {
      "お世話になっております。",
      "昨日の会議で話し合った見積もりについて、修正版をお送りします。",
      "田中さんは来週の月曜日から東京の本社に出張する予定です！",
      "この機能はいつリリースされますか？",
      "ご確認のほど、よろしくお願い申し上げます。",
      "サーバーのメモリ使用量が増えているため、原因を調査しています。",
      "取り扱い説明書は添付ファイルをご覧ください。",
      "ＡＰＩの仕様変更に伴い、テスト環境を2025年4月1日に更新しました。",
      "々〆ヶの字を含む佐々木さんの名前も正しく読めるでしょうか。",
  };
  std::string text;
  for (int round = 0; text.size() < 6 * kLongestPiece; ++round) {
    for (const auto& s : sentences) text += s;
  }
  Recording seg(dictionary_dirs());
  ASSERT_TRUE(seg.available());
  std::vector<Word> whole;
  ASSERT_TRUE(seg.words(text, whole));
  seg.longest = 0;
  const Reading got = read(seg, text);
  EXPECT_LE(seg.longest, kLongestPiece) << "the run was cut";
  EXPECT_EQ(got.parts, ruby_parts(whole));
  EXPECT_EQ(got.kana, kana_of(whole));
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
