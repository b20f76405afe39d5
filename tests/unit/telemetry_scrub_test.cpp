#include <gtest/gtest.h>

#include <string>

#include "framework/logging.hpp"
#include "telemetry/scrub.hpp"

namespace sorvane::telemetry {
namespace {

struct Row {
  std::string in, out;
};

TEST(Scrub, ReplacesPersonalDataAndKeepsEverythingElse) {
  const std::string token40 = "abcdefghij0123456789abcdefghij0123456789";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const Row rows[] = {
      // user names in paths: any marker case, the line's own case kept, every occurrence
      {"open /home/someone/docs", "open /home/<user>/docs"},
      {"C:\\Users\\someone\\x", "C:\\Users\\<user>\\x"},
      {"/HOME/someone", "/HOME/<user>"},
      {"/srv/users/someone", "/srv/users/<user>"},
      {"/home/a/x and /home/b/y", "/home/<user>/x and /home/<user>/y"},
      {"/home/first last/notes", "/home/<user>/notes"},
      {"/home/someone is here", "/home/<user> is here"},
      {"/home/someone is here, ok", "/home/<user>, ok"},
      {"at /home/", "at /home/<user>"},
      {"/home//x", "/home/<user>/x"},
      {"/home", "/home"},
      // addresses: query, fragment and user part go; capitals are no address
      {"see https://x.test/a?b=c now", "see https://x.test/a?\xE2\x80\xA6 now"},
      {"https://x.test/p/" + token40, "https://x.test/p/" + token40},
      {"https://x.test/a#frag?x", "https://x.test/a#\xE2\x80\xA6"},
      {"https://user:pw@x.test/a", "https://<secret>@x.test/a"},
      {"HTTPS://x.test/" + token40, "HTTPS://x.test/" + token40},
      // e-mail addresses
      {"(me@example.com)", "(<email>)"},
      {"write me@example.com.", "write <email>"},
      {"@me@example.com", "@me@example.com"},
      // tokens and keys, with the trailing punctuation kept outside
      {token40, "<secret>"},
      {token40 + ":", "<secret>:"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {token40.substr(0, 31), token40.substr(0, 31)},
      {"abcdefghij0123456789/abcdefghij0123456789", "abcdefghij0123456789/abcdefghij0123456789"},
      {"ab+cd=ef-gh_ij0123456789abcdefghij01", "<secret>"},
      {"sk-1", "<secret>"},
      {"sk-ish;", "<secret>;"},
      {"token " + jwt + ".", "token <secret>."},
      {"eyJ.only.two.four", "eyJ.only.two.four"},
      // line structure and separators
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"\n\nx\n", "\n\nx\n"},
      {"{\"key\":\"sk-abc\"}", "{\"key\":\"<secret>\"}"},
      {"\xE3\x80\x80sk-x\xE3\x80\x80", "\xE3\x80\x80<secret>\xE3\x80\x80"},
      {"bad \xFF byte", "bad \xFF byte"},
  };
  for (const auto& row : rows) EXPECT_EQ(scrub(row.in), row.out) << row.in;
}

TEST(Scrub, HidesTheProgramsSecretsBeforeAnythingIsShortened) {
  // Nothing in it looks like a key; the program knows it is one.
  const std::string secret = "correct.horse.battery.staple.on.a.long.line";
  framework::logging::add_secret(secret);
  EXPECT_EQ(scrub("rejected " + secret + " (401)"), "rejected <secret> (401)");
  EXPECT_EQ(shorten(scrub("rejected " + secret), 30), "rejected <secret>");
  EXPECT_EQ(shorten(scrub("rejected " + secret + " " + std::string(40, '.')), 30),
            "rejected <secret> " + std::string(11, '.') + "\xE2\x80\xA6");
}

TEST(Scrub, ShortenCutsToExactlyTheLimit) {
  const std::string at_limit(2000, 'x');
  EXPECT_EQ(shorten("  " + at_limit + "\n", 2000), at_limit);
  const std::string over = at_limit + "y";
  EXPECT_EQ(shorten(over, 2000), std::string(1999, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(shorten(" \t\n ", 300), "");
  // Characters, not bytes: three two-byte letters fit a limit of three.
  EXPECT_EQ(shorten("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(shorten("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

}  // namespace
}  // namespace sorvane::telemetry
