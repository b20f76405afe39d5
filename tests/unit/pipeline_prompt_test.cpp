// Request reading, the system prompt and the user message.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "pipeline/prompt.hpp"
#include "text/markup.hpp"
#include "text/utf8.hpp"

using namespace sorvane;
using prompt::Direction;
using prompt::Keigo;
using prompt::TranslateRequest;

namespace {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static const char* k = "0123456789abcdef";
    hex += k[digest[i] >> 4];
    hex += k[digest[i] & 15];
  }
  return hex;
}

TranslateRequest request(Direction d, std::string text, lang::Lang user = lang::Lang::Vi) {
  TranslateRequest r;
  r.direction = d;
  r.text = std::move(text);
  r.user_lang = user;
  return r;
}

}  // namespace

TEST(Prompt, SystemPromptIsFixed) {
  const auto p = prompt::system_prompt();
  EXPECT_EQ(text::char_count(p), 4924u);
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 21);
  EXPECT_NE(p.back(), '\n');
  EXPECT_EQ(sha256_hex(p), "7c602d4128eb7c5a4ced4b5b0ba6bd89562e16d5ff8cd2f926896d702688b5b3");
  EXPECT_EQ(prompt::kPromptVersion, 18u);
}

TEST(Prompt, EscapeReplacesMarkupOnly) {
  EXPECT_EQ(text::escape_markup(R"(a<b & "c" > &amp;)"), R"(a&lt;b &amp; "c" &gt; &amp;amp;)");
  EXPECT_EQ(text::escape_attribute(R"(say "hi" <x>)"), "say &quot;hi&quot; &lt;x&gt;");
}

struct MessageCase {
  const char* name;
  TranslateRequest request;
  std::string expected;
};

std::vector<MessageCase> message_cases() {
  using lang::Lang;
  std::vector<MessageCase> cases;
  cases.push_back({"vi user ja_vi plain, text trimmed", request(Direction::JaVi, " \n こんにちは\u3000"),
                   "<task type=\"translate_ja_vi\" into=\"Vietnamese\">こんにちは</task>"});
  {
    auto r = request(Direction::ViJa, "xin chào");
    r.keigo = Keigo::Formal;
    r.keigo_chosen = true;
    r.people = {{"田中", "Tanaka", "  khách hàng\n"}};
    cases.push_back({"vi_ja with people, level chosen", r,
                     "<people>\n<person ja=\"田中\" vi=\"Tanaka\">khách hàng</person>\n</people>\n"
                     "<task type=\"translate_vi_ja\" into=\"Japanese\" keigo=\"formal\">xin chào</task>"});
    r.keigo_chosen = false;
    cases.push_back({"vi_ja with people, level not chosen", r,
                     "<people>\n<person ja=\"田中\" vi=\"Tanaka\">khách hàng</person>\n</people>\n"
                     "<task type=\"translate_vi_ja\" into=\"Japanese\" keigo=\"formal\" "
                     "keigo_source=\"default\">xin chào</task>"});
  }
  {
    auto r = request(Direction::ViJa, "x");
    r.keigo = Keigo::Casual;
    cases.push_back({"vi_ja without people has no default mark", r,
                     "<task type=\"translate_vi_ja\" into=\"Japanese\" keigo=\"casual\">x</task>"});
    r.user_lang = Lang::Ja;
    r.keigo = Keigo::Formal;
    cases.push_back({"ja user vi_ja: always polite, no back, no mark", r,
                     "<task type=\"translate_vi_ja\" into=\"Japanese\" keigo=\"polite\" back=\"none\">x</task>"});
  }
  cases.push_back({"ja user ja_vi", request(Direction::JaVi, "x", Lang::Ja),
                   "<user lang=\"ja\"/>\n<task type=\"translate_ja_vi\" into=\"Vietnamese\" keigo=\"polite\" "
                   "back=\"Japanese\">x</task>"});
  cases.push_back({"vi user vi_en", request(Direction::ViEn, "x"),
                   "<task type=\"translate_vi_en\" into=\"English\" back=\"Vietnamese\">x</task>"});
  cases.push_back({"vi user ja_en", request(Direction::JaEn, "x"),
                   "<task type=\"translate_ja_en\" into=\"English\">x</task>"});
  cases.push_back({"ja user ja_en", request(Direction::JaEn, "x", Lang::Ja),
                   "<user lang=\"ja\"/>\n<task type=\"translate_ja_en\" into=\"English\" back=\"Japanese\">x</task>"});
  cases.push_back({"ja user vi_en", request(Direction::ViEn, "x", Lang::Ja),
                   "<task type=\"translate_vi_en\" into=\"English\">x</task>"});
  cases.push_back({"vi user en_vi", request(Direction::EnVi, "x"),
                   "<task type=\"translate_en_vi\" into=\"Vietnamese\">x</task>"});
  cases.push_back({"ja user en_vi", request(Direction::EnVi, "x", Lang::Ja),
                   "<user lang=\"ja\"/>\n<task type=\"translate_en_vi\" into=\"Vietnamese\" keigo=\"polite\" "
                   "back=\"Japanese\">x</task>"});
  cases.push_back({"vi user en_ja", request(Direction::EnJa, "x"),
                   "<task type=\"translate_en_ja\" into=\"Japanese\" keigo=\"polite\">x</task>"});
  cases.push_back({"ja user en_ja", request(Direction::EnJa, "x", Lang::Ja),
                   "<task type=\"translate_en_ja\" into=\"Japanese\" keigo=\"polite\" back=\"none\">x</task>"});
  cases.push_back({"vi user review_vi", request(Direction::ReviewVi, "chào anh"),
                   "<task type=\"review_vi\">chào anh</task>"});
  cases.push_back({"ja user review_ja", request(Direction::ReviewJa, "はい", Lang::Ja),
                   "<user lang=\"ja\"/>\n<task type=\"review_ja\">はい</task>"});
  {
    auto r = request(Direction::JaVi, R"(if a < b && c > "d")");
    r.people = {{R"(山"田)", "Yamada", " \t "}};
    r.glossary = {{"仕様", "đặc tả"}, {"A&B", R"(x"y)"}};
    r.thread = {{"  先ほどの件 <b>", true}, {"ok & done", false}};
    r.subtitle = true;
    cases.push_back({"all blocks in order, escaped", r,
                     "<subtitle/>\n"
                     "<people>\n<person ja=\"山&quot;田\" vi=\"Yamada\"></person>\n</people>\n"
                     "<glossary>\n<term ja=\"仕様\" vi=\"đặc tả\"/>\n<term ja=\"A&amp;B\" vi=\"x&quot;y\"/>\n</glossary>\n"
                     "<thread>\n<msg from=\"client\">  先ほどの件 &lt;b&gt;</msg>\n<msg from=\"me\">ok &amp; done</msg>\n"
                     "</thread>\n"
                     "<task type=\"translate_ja_vi\" into=\"Vietnamese\">if a &lt; b &amp;&amp; c &gt; \"d\"</task>"});
    r.user_lang = Lang::Ja;
    r.direction = Direction::ReviewJa;
    r.people.clear();
    r.glossary.clear();
    r.subtitle = false;
    r.text = "x";
    cases.push_back({"ja user thread marks the other side as other", r,
                     "<user lang=\"ja\"/>\n<thread>\n<msg from=\"other\">  先ほどの件 &lt;b&gt;</msg>\n"
                     "<msg from=\"me\">ok &amp; done</msg>\n</thread>\n<task type=\"review_ja\">x</task>"});
  }
  return cases;
}

TEST(Prompt, UserMessageTable) {
  for (const auto& c : message_cases()) {
    EXPECT_EQ(prompt::user_message(c.request), c.expected) << c.name;
  }
}

TEST(Prompt, WritingAdviceCarriesPreambleAndLanguage) {
  auto r = request(Direction::WritingAdvice, "grammar || a || b\n");
  r.advice_lang = lang::Lang::Ja;
  const auto m = prompt::user_message(r);
  EXPECT_TRUE(m.starts_with("This is a writing_advice task, not a translation."));
  EXPECT_NE(m.find("example':\n<advice>title || advice || example</advice>\n<task type=\"writing_advice\" lang=\"ja\">"
                   "grammar || a || b</task>"),
            std::string::npos);
  r.advice_lang = lang::Lang::Vi;
  r.user_lang = lang::Lang::Ja;
  const auto ja_user = prompt::user_message(r);
  EXPECT_TRUE(ja_user.starts_with("<user lang=\"ja\"/>\nThis is a writing_advice task"));
  EXPECT_NE(ja_user.find("lang=\"vi\">"), std::string::npos);
}

TEST(Prompt, HugeAndEmptyTextsAreHandled) {
  EXPECT_EQ(prompt::user_message(request(Direction::ReviewVi, " \n\t ")), "<task type=\"review_vi\"></task>");
  std::string huge(4 << 20, '<');
  const auto m = prompt::user_message(request(Direction::ReviewVi, huge));
  EXPECT_EQ(m.size(), std::string("<task type=\"review_vi\"></task>").size() + huge.size() * 4);
}

TEST(Prompt, KeigoNamesAreExact) {
  EXPECT_EQ(prompt::keigo_from_name("formal"), Keigo::Formal);
  EXPECT_EQ(prompt::keigo_from_name("Formal"), std::nullopt);
  EXPECT_EQ(prompt::keigo_from_name(""), std::nullopt);
}

TEST(Prompt, ReadsObjectAndArrayForms) {
  auto r = TranslateRequest::from_json(nlohmann::json::parse(
      R"({"direction":"vi_ja","text":"a","keigo":"formal","keigoChosen":true,"conversationId":3,"threadId":null,
          "ai":{"provider":"openai","model":"gpt-x"},"extra":[1]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->direction, Direction::ViJa);
  EXPECT_EQ(r->keigo, Keigo::Formal);
  EXPECT_TRUE(r->keigo_chosen);
  EXPECT_EQ(r->conversation_id, 3);
  EXPECT_EQ(r->thread_id, std::nullopt);
  EXPECT_EQ(r->ai, (prompt::AiChoice{"openai", "gpt-x"}));
  EXPECT_EQ(r->user_lang, lang::Lang::Vi);
  EXPECT_TRUE(r->thread.empty());

  auto a = TranslateRequest::from_json(nlohmann::json::parse(R"(["review_ja","x","casual",false,null,9,["claude",null]])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->direction, Direction::ReviewJa);
  EXPECT_EQ(a->thread_id, 9);
  EXPECT_EQ(a->ai, (prompt::AiChoice{"claude", std::nullopt}));

  auto minimal = TranslateRequest::from_json(nlohmann::json::parse(R"({"direction":"ja_vi","text":"","keigo":"polite"})"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->keigo_chosen);
  EXPECT_FALSE(minimal->conversation_id || minimal->thread_id || minimal->ai);
}

TEST(Prompt, RefusesBadRequests) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"text":"a","keigo":"polite"})", "missing field `direction`"},
      {R"({"direction":"ja_vi","keigo":"polite"})", "missing field `text`"},
      {R"({"direction":"ja_vi","text":"a"})", "missing field `keigo`"},
      {R"({"direction":"ja_vi","text":5,"keigo":"polite"})", "invalid type: integer `5`, expected a string"},
      {R"({"direction":"jv","text":"a","keigo":"polite"})", "unknown variant `jv`"},
      {R"({"direction":"ja_vi","text":"a","keigo":"Formal"})", "unknown variant `Formal`"},
      {R"({"direction":"ja_vi","text":"a","keigo":""})", "unknown variant ``"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","keigoChosen":"yes"})", "expected a boolean"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","keigoChosen":null})", "invalid type: null, expected a boolean"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","ai":["claude"]})", "invalid length 1"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","conversationId":"5"})", "expected i64"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","threadId":1.5})", "expected i64"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","threadId":18446744073709551615})", "expected i64"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","ai":{"model":"m"}})", "missing field `provider`"},
      {R"({"direction":"ja_vi","text":"a","keigo":"polite","ai":"claude"})", "expected struct AiChoice"},
      {R"(["ja_vi","a"])", "invalid length 2"},
      {R"(["ja_vi","a","polite",false,null,null,null,1])", "invalid length 8"},
      {R"("ja_vi")", "expected struct TranslateRequest"},
      {R"(null)", "expected struct TranslateRequest"},
  };
  for (const auto& c : cases) {
    auto r = TranslateRequest::from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.json << " -> " << r.error();
  }
}

TEST(Prompt, TextFormRefusesDuplicateKeysAtAnyDepth) {
  auto dup = TranslateRequest::parse(R"({"direction":"ja_vi","text":"a","text":"b","keigo":"polite"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `text`");
  auto nested = TranslateRequest::parse(
      R"({"direction":"ja_vi","text":"a","keigo":"polite","ai":{"provider":"x","provider":"y"}})");
  ASSERT_FALSE(nested);
  // The same key in sibling objects is fine.
  auto ok = TranslateRequest::parse(R"({"direction":"ja_vi","text":"a","keigo":"polite","ai":{"provider":"x"},"z":{"text":1}})");
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_FALSE(TranslateRequest::parse("{\"direction\":"));
}

TEST(Prompt, OutgoingDirections) {
  using lang::Lang;
  const std::pair<Direction, bool> vi[] = {{Direction::ViJa, true},  {Direction::ViEn, true},  {Direction::EnJa, true},
                                           {Direction::JaVi, false}, {Direction::JaEn, false}, {Direction::EnVi, false}};
  for (auto [d, out] : vi) {
    EXPECT_EQ(prompt::is_outgoing(d, Lang::Vi), out) << prompt::name(d);
    EXPECT_EQ(prompt::is_outgoing(d, Lang::Ja), !out) << prompt::name(d);
  }
  EXPECT_FALSE(prompt::is_outgoing(Direction::ReviewVi, Lang::Vi));
}
