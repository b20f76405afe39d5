// Language types: the interface language from the locale, the plainly-not-in
// test and the JSON forms.
#include "history/lang.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

#include <optional>
#include <string>

namespace sorvane::lang {
namespace {

TEST(Lang, SystemLanguageFromTheLocale) {
  using V = std::optional<std::string>;
  struct Case {
    V lc_all, lc_messages, lang;
    Lang want;
  };
  const std::vector<Case> cases = {
      {"C", std::nullopt, "ja_JP.UTF-8", Lang::Vi},
      {"", "ja_JP.UTF-8", std::nullopt, Lang::Ja},
      {std::nullopt, std::nullopt, "JA_JP", Lang::Vi},
      {std::nullopt, std::nullopt, "j", Lang::Vi},
      {std::nullopt, std::nullopt, "ja", Lang::Ja},
      {std::nullopt, std::nullopt, std::nullopt, Lang::Vi},
      {"\xff\xfe", std::nullopt, "ja_JP", Lang::Ja},  // not UTF-8: skipped
      {std::nullopt, "vi_VN", "ja_JP", Lang::Vi},
  };
  testing::ScopedEnv env;
  for (const auto& c : cases) {
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(system(), c.want) << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
                                << c.lang.value_or("-");
  }
}

TEST(Lang, ClearlyNotIn) {
  struct Case {
    std::string text;
    bool vi, ja, en;
  };
  const std::vector<Case> cases = {
      {"", false, false, false},
      {"abcdefghijk", false, false, false},                                     // 11 letters: too little
      {"This is an English sentence", true, true, false},                       // no Vietnamese letter
      {"Tôi đang học tiếng Nhật ở trường", false, true, true},                  // diacritics
      {"Toi dang hoc tieng Nhat o truong", true, true, false},                   // no diacritic
      {"私は毎日日本語を勉強しています", true, false, true},                     // Japanese
      {"abcdef日本語の勉強", true, false, false},                               // 6 letters, 6 kana/kanji
      {"abcdef日本語の勉強で", true, false, true},                              // kana/kanji outnumber Latin
      {"café résumé naïve text", false, true, true},                            // three accented letters
      {"漢字漢字漢字漢字漢字漢字", true, false, true},                           // 12 kanji
      {"「」、。「」、。「」、。１２３４５６７８９０１２", false, false, false},  // punctuation and digits only
      {"\xff\xfe\xfd abcdefghijkl", true, true, false},                         // invalid bytes count for nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clearly_not_in(TextLang::Vi, c.text), c.vi) << c.text;
    EXPECT_EQ(clearly_not_in(TextLang::Ja, c.text), c.ja) << c.text;
    EXPECT_EQ(clearly_not_in(TextLang::En, c.text), c.en) << c.text;
  }
}

TEST(Lang, Json) {
  EXPECT_EQ(nlohmann::json(Lang::Ja), "ja");
  EXPECT_EQ(nlohmann::json(TextLang::En), "en");
  EXPECT_EQ(nlohmann::json("vi").get<Lang>(), Lang::Vi);
  EXPECT_EQ((nlohmann::json{{"en", nullptr}}).get<TextLang>(), TextLang::En);
  for (const auto& bad : {nlohmann::json("en"), nlohmann::json("VI"), nlohmann::json(1), nlohmann::json::array(),
                          nlohmann::json{{"vi", 5}}}) {
    EXPECT_THROW((void)bad.get<Lang>(), nlohmann::json::exception) << bad.dump();
  }
  try {
    (void)nlohmann::json("xx").get<TextLang>();
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("xx"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("`en`"), std::string::npos);
  }
  EXPECT_NE(std::hash<TextLang>{}(TextLang::Vi), std::hash<TextLang>{}(TextLang::Ja));
}

}  // namespace
}  // namespace sorvane::lang
