// The personal glossary: commands and the choice of entries for a request.
#include <gtest/gtest.h>

#include <fstream>

#include "history/glossary.hpp"
#include "history_testing.hpp"
#include "history/team_glossary.hpp"

namespace sorvane::history {
namespace {

using namespace testing;

class Glossary : public StoreTest {
 protected:
  std::int64_t add(const std::string& ja, const std::string& vi, const std::string& note = "",
                   TermKind kind = TermKind::Term) {
    auto id = glossary_add(*store, *settings, ja, vi, note, kind);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
    return id ? id->get<std::int64_t>() : -1;
  }
  // Sets creation times so that ids 1, 2, 3, ... are older to newer.
  void age_by_id() {
    store->with_connection([](db::Connection& c) { (void)c.exec("UPDATE glossary_terms SET created_at = id"); });
  }
  std::string team_file(const std::string& yaml) {
    auto path = dir / "team.yaml";
    std::ofstream(path) << yaml;
    return path.string();
  }
  GlossaryChoice choose(const std::string& text, std::vector<prompt::ThreadMessage> thread = {},
                        const std::string& conversation = "") {
    return glossary_for(*settings, team, *store, text, thread, conversation);
  }

  team_glossary::TeamGlossaryCache team;
};

TEST_F(Glossary, AddTrimsAndUpsertKeepsIdAndPlace) {
  const auto first = add("  見積もり ", " báo giá\t", " n1 ");
  const auto second = add("請求書", "hoá đơn");
  age_by_id();
  auto again = glossary_add(*store, *settings, "見積もり", "báo giá", "n2", TermKind::Person);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get<std::int64_t>(), first);
  auto list = glossary_list(*store);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], second);  // newest first, the upserted entry kept its place
  EXPECT_EQ((*list)[1], (nlohmann::ordered_json{{"id", first}, {"ja", "見積もり"}, {"vi", "báo giá"}, {"note", "n2"},
                                        {"kind", "person"}}));
}

TEST_F(Glossary, BlankSidesAreRefusedInTheInterfaceLanguage) {
  const auto id = add("a", "b");
  for (auto [language, text] : {std::pair{"vi", "Cần cả tiếng Nhật và tiếng Việt"},
                                std::pair{"ja", "日本語とベトナム語の両方が必要です"}}) {
    use_settings(nlohmann::json{{"language", language}});
    for (auto [ja, vi] : {std::pair{"  ", "x"}, std::pair{"x", "\u3000"}, std::pair{"", ""}}) {
      EXPECT_EQ(glossary_add(*store, *settings, ja, vi, "", TermKind::Term).error(), text);
      EXPECT_EQ(glossary_update(*store, *settings, id, ja, vi, "").error(), text);
    }
  }
  EXPECT_EQ(rows(*store, "SELECT ja, vi FROM glossary_terms"), (std::vector<Row>{{"a", "b"}}));
}

TEST_F(Glossary, UpdateAndDelete) {
  const auto person = add("田中", "Tanaka", "", TermKind::Person);
  const auto other = add("佐藤", "Sato");
  // The list served from memory is the table's content after every write.
  auto list_is_table = [&] {
    std::vector<Row> listed;
    const auto list = glossary_list(*store);
    for (const auto& t : *list)
      listed.push_back({std::to_string(t["id"].get<std::int64_t>()), t["ja"], t["vi"], t["note"], t["kind"]});
    EXPECT_EQ(listed, rows(*store, "SELECT id, ja, vi, note, kind FROM glossary_terms ORDER BY created_at DESC, id DESC"));
  };
  list_is_table();
  EXPECT_EQ(choose("Tanaka").people.size(), 1u);
  ASSERT_TRUE(glossary_update(*store, *settings, person, " 田中さん ", "anh Tanaka", " lịch sự ").has_value());
  list_is_table();
  // The choice reads the changed sides, lower-cased, too.
  EXPECT_TRUE(choose("Tanaka").people.empty());
  EXPECT_EQ(choose("ANH TANAKA").people.size(), 1u);
  EXPECT_EQ(rows(*store, "SELECT ja, vi, note, kind FROM glossary_terms WHERE id = " + std::to_string(person)),
            (std::vector<Row>{{"田中さん", "anh Tanaka", "lịch sự", "person"}}));
  auto clash = glossary_update(*store, *settings, other, "田中さん", "anh Tanaka", "");
  ASSERT_FALSE(clash.has_value());
  EXPECT_NE(clash.error().find("UNIQUE constraint failed"), std::string::npos) << clash.error();
  EXPECT_EQ(rows(*store, "SELECT ja FROM glossary_terms WHERE id = " + std::to_string(other)),
            (std::vector<Row>{{"佐藤"}}));
  EXPECT_TRUE(glossary_update(*store, *settings, 999, "x", "y", "").has_value());
  EXPECT_TRUE(glossary_delete(*store, 999).has_value());
  list_is_table();
  EXPECT_TRUE(glossary_delete(*store, other).has_value());
  list_is_table();
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM glossary_terms"), 1);
  // The list read after each write is the table's content.
  EXPECT_EQ(glossary_list(*store)->size(), 1u);
}

TEST_F(Glossary, TermKindJson) {
  EXPECT_EQ(nlohmann::json("person").get<TermKind>(), TermKind::Person);
  EXPECT_EQ((nlohmann::json{{"term", nullptr}}).get<TermKind>(), TermKind::Term);
  for (const auto& bad : {nlohmann::json("Person"), nlohmann::json(1), nlohmann::json{{"term", 1}}}) {
    EXPECT_THROW((void)bad.get<TermKind>(), nlohmann::json::exception) << bad.dump();
  }
}

TEST_F(Glossary, ChoiceRules) {
  add("見積もり", "báo giá");                                // oldest
  add("見積もり", "bảng giá");                               // newer, same Japanese side
  add("TANAKA", "anh tanaka", "polite", TermKind::Person);
  add("会議", "cuộc họp");
  add("Hà", "Hà", "Hà team", TermKind::Person);              // a person named like the conversation
  add("A", "a");                                             // newest; a one-letter Vietnamese side
  age_by_id();
  use_settings(nlohmann::json{{"language", "vi"},
                              {"glossaryPath", team_file("terms:\n"
                                                         "  - {ja: 見積もり, vi: ước tính}\n"
                                                         "  - {ja: 会議, vi: HỌP}\n"
                                                         "  - {ja: 納期, vi: hạn giao}\n"
                                                         "  - {ja: 会議, vi: hội nghị, kind: person}\n")}});
  using Terms = std::vector<std::pair<std::string, std::string>>;
  using People = std::vector<prompt::Person>;
  struct Case {
    std::string text;
    std::vector<prompt::ThreadMessage> thread;
    std::string conversation;
    Terms terms;
    People people;
  };
  const std::vector<Case> cases = {
      // The newest personal entry wins over older and team entries of the same Japanese side.
      {"見積もりを送ります", {}, "", {{"見積もり", "bảng giá"}}, {}},
      // Vietnamese sides match whatever their case, in list order: personal, then team.
      {"Gửi BẢNG GIÁ và HẠN GIAO", {}, "", {{"A", "a"}, {"見積もり", "bảng giá"}, {"納期", "hạn giao"}}, {}},
      // Terms come from the text alone; people also from the conversation name and the thread.
      {"Ok", {{"Nhắn cho Anh Tanaka về 会議", true}}, "Hà", {},
       {{"Hà", "Hà", "Hà team"}, {"TANAKA", "anh tanaka", "polite"}, {"会議", "hội nghị", ""}}},
      // Japanese sides match exactly: no case or width folding.
      {"tanaka ＴＡＮＡＫＡ", {}, "", {{"A", "a"}}, {}},
      // A team entry is found by its own side when the personal one is not found.
      {"HỌP lúc 3h", {}, "", {{"会議", "HỌP"}}, {}},
      {"", {}, "", {}, {}},
  };
  for (const auto& c : cases) {
    auto got = choose(c.text, c.thread, c.conversation);
    EXPECT_EQ(got.terms, c.terms) << c.text;
    EXPECT_EQ(got.people, c.people) << c.text;
  }

  // Without a team file only personal entries; with a broken database only team entries.
  use_settings(nlohmann::json{{"glossaryPath", "  "}});
  EXPECT_EQ(choose("HỌP và cuộc họp").terms, (Terms{{"会議", "cuộc họp"}}));
  use_settings(nlohmann::json{{"glossaryPath", (dir / "team.yaml").string()}});
  TempDir other;
  auto broken = open_store(other / "history.db");
  broken->with_connection([](db::Connection& c) { (void)c.exec("DROP TABLE glossary_terms"); });
  EXPECT_EQ(glossary_for(*settings, team, *broken, "HỌP và cuộc họp", {}, "").terms, (Terms{{"会議", "HỌP"}}));
}

TEST_F(Glossary, HostileText) {
  const std::string sql = "'); DELETE FROM glossary_terms; --";
  const std::string bad_utf8 = "\xc3\x28 \xff";
  add(sql, sql, sql);
  add(bad_utf8, bad_utf8, bad_utf8);
  add(std::string(100000, 'x'), "y");
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM glossary_terms"), 3);
  auto c = choose(sql + bad_utf8);
  EXPECT_EQ(c.terms.size(), 3u);  // the third by its Vietnamese side "y" in "glossary"
  EXPECT_NO_THROW((void)glossary_list(*store)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace
}  // namespace sorvane::history
