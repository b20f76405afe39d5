// The records the pages receive keep their keys in the order the pages list
// them; a plain (sorted) JSON object anywhere on the way would reorder them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "history/history.hpp"
#include "history/reading.hpp"
#include "history/review.hpp"
#include "history/team_glossary.hpp"

namespace sorvane {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

TEST(PageRecords, KeysComeInTheirListedOrder) {
  using namespace history;
  const review::AdviceItem item{"Particles", "Watch は", "私は"};
  const std::vector<WritingStats> languages = {{"ja", 3, 1, {{"grammar", 2}}, {{"grammar", "a", "b", 2}}, {}},
                                               {"vi", 0, 0, {}, {}, {}}};
  const team_glossary::TeamGlossary team{"/g.yaml", "Atlas", {{"見積もり", "báo giá", "", TermKind::Term}},
                                         team_glossary::FileError{"bad_format", "line 3"}};
  struct Case {
    std::string record;
    Json json;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"GlossaryTerm", GlossaryTerm{7, "田中", "Tanaka", "", TermKind::Person}, {"id", "ja", "vi", "note", "kind"}},
      {"TeamGlossary", team, {"path", "project", "terms", "error"}},
      {"TeamGlossary without error", team_glossary::TeamGlossary{}, {"path", "project", "terms", "error"}},
      {"TeamTerm", team.terms[0], {"ja", "vi", "note", "kind"}},
      {"FileError", *team.error, {"kind", "detail"}},
      {"KindCount", KindCount{"grammar", 2}, {"kind", "count"}},
      {"Repeated", Repeated{"grammar", "a", "b", 2}, {"kind", "wrong", "fix", "count"}},
      {"RecentIssue", RecentIssue{"grammar", "a", "b", "c", 5}, {"kind", "wrong", "fix", "explanation", "createdAt"}},
      {"WritingStats", languages[0], {"lang", "reviews", "clean", "kinds", "repeated", "recent"}},
      {"overview", overview_json(languages), {"languages"}},
      {"Advice", Advice{{item}, 5, true}, {"items", "createdAt", "stale"}},
      {"AdviceItem", item, {"title", "advice", "example"}},
      {"MeetingInfo", meetings::MeetingInfo{1, "zoom", 5, std::nullopt, 2},
       {"id", "app", "startedAt", "endedAt", "sentences"}},
      {"Sentence", meetings::Sentence{1, 0, 900, "ja", "はい", "vâng"},
       {"id", "startMs", "endMs", "lang", "source", "translation"}},
      {"RubyPart", reading::RubyPart{"茶", "ちゃ"}, {"text", "ruby"}},
      {"Reading", reading::Reading{{{"茶", "ちゃ"}}, "ちゃ"}, {"parts", "kana"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.json), c.keys) << c.record;

  // Nested records keep their order too, inside lists and inside a parent.
  EXPECT_EQ(keys(Json(team)["terms"][0]), (std::vector<std::string>{"ja", "vi", "note", "kind"}));
  EXPECT_EQ(keys(Json(team)["error"]), (std::vector<std::string>{"kind", "detail"}));
  EXPECT_EQ(keys(overview_json(languages)["languages"][0]["repeated"][0]),
            (std::vector<std::string>{"kind", "wrong", "fix", "count"}));
  EXPECT_EQ(keys(Json(Advice{{item}, 5, false})["items"][0]), (std::vector<std::string>{"title", "advice", "example"}));
  EXPECT_EQ(keys(Json(reading::Reading{{{"茶", "ちゃ"}}, "ちゃ"})["parts"][0]),
            (std::vector<std::string>{"text", "ruby"}));
}

}  // namespace
}  // namespace sorvane
