// The start each window's page is served with: the root in the settings'
// language and theme, the settings and facts as data, the desktop's faces as
// style, and for the main page the frame the build drew for these settings.
#include "app/page_start.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using sorvane::app::InterfaceFaces;
using sorvane::app::page_start;

const nlohmann::ordered_json kPlatform = {{"os", "linux"}, {"selectionTools", true}, {"hotkeyOwner", nullptr}};

std::string attribute(const sorvane::framework::PageStart& start, const std::string& name) {
  for (const auto& [n, v] : start.root_attributes) {
    if (n == name) return v;
  }
  return "(none)";
}

TEST(PageStart, RootAndDataFollowTheSettings) {
  struct Case {
    const char* what;
    json settings;
    const char* lang;
    const char* theme;
  };
  const Case cases[] = {
      {"dark in Japanese", {{"language", "ja"}, {"theme", "dark"}}, "ja", "dark"},
      {"light", {{"language", "vi"}, {"theme", "light"}}, "vi", "light"},
      {"no theme follows the desktop", {{"language", "vi"}}, "vi", "system"},
      {"a theme the pages do not know", {{"language", "vi"}, {"theme", "purple"}}, "vi", "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = page_start("popup", c.settings, kPlatform, {});
    EXPECT_EQ(attribute(start, "lang"), c.lang);
    EXPECT_EQ(attribute(start, "data-theme"), c.theme);
    const json data = json::parse(start.data);
    EXPECT_EQ(data["settings"], c.settings);
    EXPECT_EQ(data["platform"], json(kPlatform));
    EXPECT_EQ(start.frame, "") << "only the main page has a frame";
  }
}

// The frames come from the page bundle as the build drew them.
TEST(PageStart, TheMainPageGetsTheFrameOfItsLanguageAndTabs) {
  const auto ja = page_start("main", {{"language", "ja"}, {"onboarded", true}, {"meetingSubtitles", true}}, kPlatform, {});
  EXPECT_NE(ja.frame.find("ナビゲーション"), std::string::npos);
  EXPECT_NE(ja.frame.find("会議"), std::string::npos) << "the meetings tab";

  const auto vi = page_start("main", {{"language", "vi"}, {"onboarded", true}, {"meetingSubtitles", "yes"}}, kPlatform, {});
  EXPECT_NE(vi.frame.find("Điều hướng"), std::string::npos);
  EXPECT_EQ(vi.frame.find("Cuộc họp"), std::string::npos) << "subtitles are on only when the setting is true";

  EXPECT_EQ(page_start("main", {{"language", "vi"}}, kPlatform, {}).frame, "") << "the guide has no frame";
}

TEST(PageStart, StyleNamesTheDesktopsFaceOrTheProportionalOnes) {
  const InterfaceFaces faces = {{"vi", {"Cantarell \"Bold\"", false}}, {"ja", {"IPAGothic", true}}};
  const auto start = page_start("main", {{"language", "vi"}}, kPlatform, faces);
  EXPECT_EQ(start.style,
            ":root:lang(ja) { --desktop-sans: var(--font-proportional); }\n"
            ":root { --desktop-sans: \"Cantarell \\\"Bold\\\"\"; }\n");
}

}  // namespace
