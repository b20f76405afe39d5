// The team glossary file: format rules, error kinds and the cache.
#include "history/team_glossary.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "history_testing.hpp"

namespace sorvane::team_glossary {
namespace {

using history::TermKind;
using history::testing::TempDir;

const std::string kDir = std::string(SORVANE_FIXTURES) + "/history/team/";

TEST(TeamGlossary, ReadsAndTrimsAGoodFile) {
  TeamGlossaryCache cache;
  auto g = cache.get("  " + kDir + "good.yaml \t");
  EXPECT_EQ(g.path, kDir + "good.yaml");
  EXPECT_EQ(g.error, std::nullopt);
  EXPECT_EQ(g.project, "Atlas");
  EXPECT_EQ(g.terms, (std::vector<TeamTerm>{{"見積もり", "báo giá", "for sales", TermKind::Term},
                                            {"田中", "anh Tanaka", "Viết lịch sự", TermKind::Person},
                                            {"2024", "năm 2024", "", TermKind::Term},
                                            {"true", "~", "", TermKind::Term}}));
  nlohmann::ordered_json j = g;
  EXPECT_EQ(j["terms"][1]["kind"], "person");
  EXPECT_TRUE(j["error"].is_null());
}

TEST(TeamGlossary, ErrorKinds) {
  struct Case {
    std::string file;
    std::string kind;
    std::string detail_part;  // a piece the detail must hold
  };
  TempDir dir;
  // A FIFO would block a plain open and read for ever.
  const std::string fifo = (dir.path() / "glossary.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Case> cases = {
      {fifo, "unreadable", "not a regular file"},
      {kDir + "missing_vi.yaml", "bad_format", "missing field `vi`"},
      {kDir + "duplicate_key.yaml", "bad_format", "duplicate field `vi`"},
      {kDir + "bad_kind.yaml", "bad_format", "Person"},
      {kDir + "wrong_kind_of_value.yaml", "bad_format", "terms[0].ja"},
      {kDir + "top_level_list.yaml", "bad_format", "mapping"},
      {kDir + "not_yaml.yaml", "bad_format", "line"},
      {kDir + "not_utf8.yaml", "unreadable", "UTF-8"},
      {kDir + "no_such_file.yaml", "not_found", ""},
      {dir.path().string(), "unreadable", "directory"},
  };
  for (const auto& c : cases) {
    TeamGlossaryCache cache;
    auto g = cache.get(c.file);
    ASSERT_TRUE(g.error.has_value()) << c.file;
    EXPECT_EQ(g.error->kind, c.kind) << c.file;
    EXPECT_NE(g.error->detail.find(c.detail_part), std::string::npos) << c.file << ": " << g.error->detail;
    if (c.kind == "not_found") {
      EXPECT_EQ(g.error->detail, "");
    }
    EXPECT_TRUE(g.project.empty() && g.terms.empty()) << c.file;
  }
}

TEST(TeamGlossary, EmptyFilesAndPaths) {
  TeamGlossaryCache cache;
  for (const char* name : {"empty.yaml", "comments_only.yaml"}) {
    auto g = cache.get(kDir + name);
    EXPECT_EQ(g.error, std::nullopt) << name;
    EXPECT_TRUE(g.project.empty() && g.terms.empty()) << name;
  }
  for (const char* path : {"", "   "}) {
    auto g = cache.get(path);
    EXPECT_EQ(g.path, "");
    EXPECT_EQ(g.error, std::nullopt);
  }
  auto only_project = parse("project: '  P '\n");
  ASSERT_TRUE(only_project.has_value());
  EXPECT_EQ(only_project->project, "P");
  EXPECT_TRUE(only_project->terms.empty());
  EXPECT_FALSE(parse("terms:\n  - {}\n").has_value());        // an empty entry lacks "ja"
  EXPECT_FALSE(parse("terms:\n  - just text\n").has_value());  // an entry that is not a mapping
  EXPECT_FALSE(parse("terms: 5\n").has_value());
  EXPECT_FALSE(parse("a: 1\n---\nb: 2\n").has_value());
  EXPECT_FALSE(parse("project: a\nproject: b\n").has_value());
  EXPECT_TRUE(parse("project: a\nother: 1\nother: 2\n").has_value());  // unknown keys are ignored
}

TEST(TeamGlossary, CacheFollowsTheModificationTimeAndThePath) {
  TempDir dir;
  const auto file = dir / "team.yaml";
  TeamGlossaryCache cache;
  EXPECT_EQ(cache.get(file.string()).error->kind, "not_found");

  std::ofstream(file) << "project: one\n";
  EXPECT_EQ(cache.get(file.string()).project, "one");

  // Same modification time: the remembered answer, even though the bytes changed.
  struct stat before {};
  ::stat(file.c_str(), &before);
  std::ofstream(file) << "project: two\n";
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  EXPECT_EQ(cache.get(file.string()).project, "one");
  // The same path written differently is the same path.
  EXPECT_EQ(cache.get(dir.path().string() + "//team.yaml").project, "one");

  // A new modification time is read afresh.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  EXPECT_EQ(cache.get(file.string()).project, "two");

  // A file that failed to read keeps its answer until it changes.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    times[1].tv_sec += 1;
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    EXPECT_EQ(cache.get(file.string()).error->kind, "unreadable");
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(cache.get(file.string()).error->kind, "unreadable");
  }
}

}  // namespace
}  // namespace sorvane::team_glossary
