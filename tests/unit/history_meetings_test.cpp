// The meetings store.
#include <gtest/gtest.h>

#include "history_testing.hpp"

namespace sorvane::history {
namespace {

using namespace testing;

class Meetings : public StoreTest {};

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
  ASSERT_TRUE(store->sentence_translated(9999, "x", "nobody").has_value());
  EXPECT_EQ(rows(*store, "SELECT translator, listen FROM meetings"), (std::vector<Row>{{"claude", "soniox"}}));

  auto sentences = store->meeting_sentences(id);
  ASSERT_TRUE(sentences.has_value() && sentences->has_value());
  EXPECT_EQ(**sentences, (std::vector<meetings::Sentence>{{s1, 100, 400, "ja", "一番目", "câu một"},
                                                          {s2, 500, 900, "ja", "二番目", std::nullopt},
                                                          {s3, 500, 800, "", "same start", std::nullopt}}));
  nlohmann::ordered_json j = (**sentences)[1];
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

  EXPECT_EQ(*store->meeting_sentences(id + 100), std::nullopt);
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

}  // namespace
}  // namespace sorvane::history
