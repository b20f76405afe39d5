// The team glossary file: format rules, error kinds and the cache.
#include "history/team_glossary.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include "history_testing.hpp"
#include "slowdown.hpp"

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

TEST(TeamGlossary, EscapesBecomeUtf8) {
  TeamGlossaryCache cache;
  auto g = cache.get(kDir + "escapes.yaml");
  ASSERT_EQ(g.error, std::nullopt) << g.error->detail;
  EXPECT_EQ(g.project, "Team\u00A0One");
  ASSERT_EQ(g.terms.size(), 1u);
  EXPECT_EQ(g.terms[0].ja, "見積\u0085もり");
  EXPECT_EQ(g.terms[0].vi, "báo\u00A0giá");
  EXPECT_EQ(g.terms[0].note, "trimmed");  // both are white space at the ends
  // Anchors and aliases of texts and of whole entries.
  auto aliased = parse("x: &n note\nterms:\n  - &e {ja: a, vi: b, note: *n}\n  - *e\n");
  ASSERT_TRUE(aliased.has_value()) << aliased.error();
  EXPECT_EQ(aliased->terms, (std::vector<TeamTerm>{{"a", "b", "note", TermKind::Term}, {"a", "b", "note", TermKind::Term}}));
}

// Inputs that made earlier readers loop, overflow the stack or eat memory:
// each ends quickly with a clear answer, within a bounded amount of memory.
TEST(TeamGlossary, HostileFilesEndWithAClearAnswer) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  std::string in_terms = "terms:\n  - &a {ja: a, vi: b, note: " + std::string(1 << 20, 'x') + "}\n";
  for (int i = 0; i < 20000; ++i) in_terms += "  - *a\n";
  struct Case {
    std::string file, kind, detail_part;
  };
  const std::vector<Case> cases = {
      {kDir + "leading_comma.yaml", "bad_format", "line 1"},
      {write("deep.yaml", "ignored: " + std::string(4 << 20, '[')), "bad_format", "nesting deeper than 64"},
      {write("deep_maps.yaml", [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{a: ";
         return s;
       }()),
       "bad_format", "nesting"},
      {write("huge.yaml", "project: x\nterms: []\n# " + std::string(kMaxFileBytes, 'x') + "\n"), "unreadable",
       "8 MiB"},
      {write("aliases.yaml", in_terms), "bad_format", "aliases repeat more than 8 MiB"},
      {write("unknown_alias.yaml", "project: *nowhere\n"), "bad_format", "unknown alias *nowhere"},
      {write("flat.yaml", "ignored: [" + [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "a,";
         return s;
       }() + "]\nproject: flat\n"),
       "", ""},
  };
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  for (const auto& c : cases) {
    TeamGlossaryCache cache;
    auto answer = std::async(std::launch::async, [&] { return cache.get(c.file); });
    ASSERT_EQ(answer.wait_for(sorvane::testing::scaled(std::chrono::seconds(20))), std::future_status::ready) << c.file;
    auto g = answer.get();
    if (c.kind.empty()) {
      EXPECT_EQ(g.error, std::nullopt) << c.file;
      EXPECT_EQ(g.project, "flat");
      continue;
    }
    ASSERT_TRUE(g.error.has_value()) << c.file;
    EXPECT_EQ(g.error->kind, c.kind) << c.file;
    EXPECT_NE(g.error->detail.find(c.detail_part), std::string::npos) << c.file << ": " << g.error->detail;
  }
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "peak memory grew by " << (after.ru_maxrss - before.ru_maxrss) << " KiB";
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
