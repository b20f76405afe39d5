// Tagged sections of streamed answers, and the JSON form of answer events.
#include <gtest/gtest.h>

#include "provider/answer.hpp"
#include "provider/events.hpp"
#include "provider/stream_parser.hpp"

using namespace sorvane::provider;
using stream_parser::Sections;

namespace {
Sections only_translation(std::string t) {
  Sections s;
  s.translation = std::move(t);
  return s;
}
}  // namespace

TEST(Parser, Table) {
  struct Case {
    const char* name;
    std::string text;
    Sections expected;
  };
  Sections both;
  both.translation = "xin chào";
  both.back_translation = "こんにちは";
  Sections verdict;
  verdict.verdict = "ok";
  Sections notes;
  notes.translation = "a <notes>n</notes>";
  notes.notes = "n";
  Sections review;
  review.verdict = "suggest";
  review.suggestion = "B";
  review.suggestion_vi = "C";
  review.issues = "grammar || a || b || c";
  const Case cases[] = {
      {"empty", "", {}},
      {"white space only", " \n\u3000\u00a0", {}},
      {"plain sentence", "  Hello there. \n", only_translation("Hello there.")},
      {"beginning of a tag", " \n<transl", {}},
      {"unknown tag only", "<foo>bar</foo>", {}},
      {"unclosed section", "<translation>some words", only_translation("some words")},
      {"closing tag arriving", "<translation>some words</transl", only_translation("some words")},
      {"late comparison sign cuts", "<translation>a < b and c", only_translation("a")},
      {"earlier sign kept", "<translation>a < b > c < d", only_translation("a < b > c")},
      {"closed with white space", "<translation>\n xin chào \n</translation>\n<back_translation> こんにちは\u3000"
                                  "</back_translation>",
       both},
      {"out of order", "<back_translation>こんにちは</back_translation><translation>xin chào</translation>", both},
      {"prose after verdict dropped", "<verdict>ok</verdict> Looks fine to me!", verdict},
      {"two translations: first wins", "<translation>one</translation><translation>two</translation>",
       only_translation("one")},
      {"unclosed swallows later sections", "<translation>a <notes>n</notes>", notes},
      {"empty sections fall back to nothing", "<translation> </translation>", {}},
      {"review sections not confused",
       "<verdict> suggest </verdict><suggestion>B</suggestion><suggestion_vi>C</suggestion_vi>"
       "<issues>grammar || a || b || c</issues>",
       review},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_parser::parse(c.text), c.expected) << c.name;
}

TEST(Parser, StreamedPiecesMatchWholeParse) {
  const std::string answer = "<translation>Xin chào anh</translation>\n<back_translation>こんにちは</back_translation>";
  // Every split point, including ones inside tags and inside multi-byte characters.
  for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
    stream_parser::StreamParser p;
    auto first = p.push(answer.substr(0, cut));
    EXPECT_TRUE(first.translation.find('<') == std::string::npos) << cut;
    EXPECT_EQ(p.push(answer.substr(cut)), stream_parser::parse(answer)) << cut;
  }
}

TEST(Parser, StreamingKeepsMatchingTheWholeParseAtEveryPiece) {
  // Tags cut across pieces, repeated, closed before opened, unfinished tags
  // held back and released, and answers without any tag.
  const std::vector<std::string> answers = {
      "<translation>Xin chào anh</translation>\n<back_translation>こんにちは</back_translation>",
      "</translation> stray <translation> a < b </translation><translation>second</translation>",
      "<notes>x <b>bold</b> and <i at the end",
      "<verdict>ok</verdict><suggestion>A<<<>></suggestion><suggestion_vi>B</suggestion_vi><issues>i</issues>",
      "  plain text without tags < not a tag",
      "  <unknown>tagged but none of ours",
      "<advice>tip</advice><translation>t</translation><translation>u</translation></advice>",
  };
  for (const auto& answer : answers) {
    for (std::size_t piece : {1u, 2u, 3u, 5u, 13u}) {
      stream_parser::StreamParser p;
      for (std::size_t at = 0; at < answer.size(); at += piece) {
        p.append(answer.substr(at, piece));
        ASSERT_EQ(p.sections(), stream_parser::parse(p.text())) << answer << " | piece " << piece << " at " << at;
      }
    }
  }
}

TEST(Parser, InvalidUtf8AndHugeInputsDoNotBreakIt) {
  const std::string bad = "<translation>\xff\xfe ok \xc3</translation>";
  EXPECT_EQ(stream_parser::parse(bad).translation, "\xff\xfe ok \xc3");
  std::string huge = "<translation>" + std::string(8 << 20, '<');
  EXPECT_EQ(stream_parser::parse(huge).translation, std::string((8 << 20) - 1, '<'));
}

TEST(StreamedAnswer, OneDeltaPerBatchAndOneBoundForEveryAnswer) {
  std::vector<claude_cli::TranslateEvent> sent;
  const EventSink sink = [&](claude_cli::TranslateEvent e) { sent.push_back(std::move(e)); };
  StreamedAnswer answer(sink);
  EXPECT_FALSE(answer.add("<translation>Xin"));
  EXPECT_FALSE(answer.add(" chào"));
  EXPECT_TRUE(sent.empty());
  answer.send_delta();
  answer.send_delta();  // nothing new
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<claude_cli::Delta>(sent[0]).sections, only_translation("Xin chào"));
  EXPECT_EQ(answer.final_sections(), only_translation("Xin chào"));

  // An answer handed over whole is held to the bound of the streamed text.
  constexpr auto kMax = stream_parser::StreamParser::kMaxAnswer;
  const std::string open = "<translation>";
  const std::string at_bound = open + std::string(kMax - open.size(), 'x');
  EXPECT_EQ(answer.final_sections(at_bound), only_translation(std::string(kMax - open.size(), 'x')));
  EXPECT_EQ(answer.final_sections(at_bound + "x"), std::unexpected(answer_too_long()));

  EXPECT_EQ(answer.add(std::string(kMax, 'y')), answer_too_long());
  EXPECT_EQ(answer.final_sections(), std::unexpected(answer_too_long()));
}

TEST(Events, JsonForms) {
  using namespace claude_cli;
  Done done;
  done.sections.translation = "x";
  done.timing.total_ms = 12;
  done.timing.model = "sonnet";
  done.timing.prompt_version = 18;
  done.timing.provider = "claude";
  done.timing.tokens.input = 5;
  EXPECT_EQ(dump(done),
            R"({"type":"done","sections":{"translation":"x","backTranslation":"","notes":"","verdict":"","issues":"",)"
            R"("suggestion":"","suggestionVi":"","advice":""},"timing":{"firstTokenMs":null,"totalMs":12,"thought":false,)"
            R"("warm":false,"model":"sonnet","promptVersion":18,"provider":"claude","fallbackFrom":null,)"
            R"("tokens":{"input":5,"cached":null,"output":null}},"rate_limit":null})");
  done.timing.fallback_from = "codex";
  done.rate_limit = RateLimit{"allowed_warning", 0.5, 1700000000, "five_hour"};
  const auto j = to_json(done);
  EXPECT_EQ(j["timing"]["fallbackFrom"], "codex");
  EXPECT_EQ(j["rate_limit"].dump(), R"({"status":"allowed_warning","utilization":0.5,"resetsAt":1700000000,"limitType":"five_hour"})");

  EXPECT_EQ(dump(Error{ErrorKind::TooLong, "long", std::nullopt}),
            R"({"type":"error","kind":"too_long","message":"long","provider":null})");
  EXPECT_EQ(debug_name(ErrorKind::TooLong), "TooLong");
  EXPECT_EQ(dump(Saved{41, 7}), R"({"type":"saved","message_id":41,"thread_id":7})");
  EXPECT_EQ(dump(Started{true}), R"({"type":"started","warm":true})");
  EXPECT_EQ(dump(Thinking{}), R"({"type":"thinking"})");
  // Invalid UTF-8 in a text is replaced, not thrown on.
  EXPECT_NO_THROW(dump(Error{ErrorKind::Cli, "bad \xff byte", "codex"}));
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(error_kind_from_name(json_name(static_cast<ErrorKind>(k))), static_cast<ErrorKind>(k));
  }
}
