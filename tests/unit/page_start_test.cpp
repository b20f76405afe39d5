// The start each window's page is served with: the root in the settings'
// language and theme, the settings and facts as data, the desktop's faces as
// style, and for the main page the frame the build drew for these settings.
#include "app/page_start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const auto start = page_start("popup", c.settings, kPlatform, false, {});
    EXPECT_EQ(attribute(start, "lang"), c.lang);
    EXPECT_EQ(attribute(start, "data-theme"), c.theme);
    const json data = json::parse(start.data);
    EXPECT_EQ(data["settings"], c.settings);
    EXPECT_EQ(data["platform"], json(kPlatform));
    EXPECT_EQ(data["meetingAvailable"], false);
    EXPECT_EQ(start.frame, "") << "only the main page has a frame";
    const auto subtitles = page_start("subtitles", c.settings, kPlatform, false, {});
    EXPECT_EQ(attribute(subtitles, "lang"), c.lang);
    EXPECT_EQ(attribute(subtitles, "data-theme"), "(none)") << "the subtitles window keeps its own colours";
  }
}

// The frames come from the page bundle as the build drew them.
TEST(PageStart, TheMainWindowGetsTheFrameOfItsPageLanguageAndParts) {
  struct Case {
    const char* what;
    json settings;
    nlohmann::ordered_json platform;
    bool meetings;
    std::vector<std::string> has, lacks;
  };
  const nlohmann::ordered_json wayland = {{"os", "linux"}, {"selectionTools", false}};
  const Case cases[] = {
      {"the main page in Japanese with subtitles on",
       {{"language", "ja"}, {"onboarded", true}, {"meetingSubtitles", true}}, kPlatform, false,
       {"ナビゲーション", "会議"}, {}},
      {"subtitles on only when the setting is true",
       {{"language", "vi"}, {"onboarded", true}, {"meetingSubtitles", "yes"}}, kPlatform, true,
       {"Điều hướng"}, {"Cuộc họp"}},
      {"the guide where meetings can run", {{"language", "vi"}}, kPlatform, true,
       {"data-page=\"Onboarding\"", "và cuộc họp"}, {}},
      {"the guide where they cannot", {{"language", "ja"}, {"onboarded", false}}, kPlatform, false,
       {"data-page=\"Onboarding\"", "チャット欄で"}, {"会議"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = page_start("main", c.settings, c.platform, c.meetings, {}).frame;
    for (const auto& text : c.has) EXPECT_NE(frame.find(text), std::string::npos) << text;
    for (const auto& text : c.lacks) EXPECT_EQ(frame.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(page_start("main", {{"language", "vi"}}, wayland, false, {}).frame, "")
      << "the guide names the user's keys where there are no selection tools";
}

TEST(PageStart, StyleNamesTheDesktopsFaceOrTheProportionalOnes) {
  const InterfaceFaces faces = {{"vi", {"Cantarell \"Bold\"", false}}, {"ja", {"IPAGothic", true}}};
  const auto start = page_start("main", {{"language", "vi"}}, kPlatform, false, {faces, "IPAPGothic", std::nullopt});
  EXPECT_EQ(start.style,
            ":root:lang(ja) { --desktop-sans: var(--font-proportional); }\n"
            ":root { --desktop-sans: \"Cantarell \\\"Bold\\\"\"; }\n"
            ":root { --desktop-ja: \"IPAPGothic\"; }\n");
  // The proportional face that is installed is named, so that no missing
  // one of the style sheet's list is looked up before it.
  EXPECT_EQ(page_start("main", {{"language", "ja"}}, kPlatform, false, {faces, std::nullopt, "DejaVu Sans"}).style,
            ":root:lang(ja) { --desktop-sans: \"DejaVu Sans\"; }\n"
            ":root { --desktop-sans: \"Cantarell \\\"Bold\\\"\"; }\n");
  // A face's name stays one string whatever it holds: no line break in it
  // can end the string and turn the rest of the name into rules.
  for (const char* brk : {"\n", "\r", "\f", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(brk)));
    const InterfaceFaces odd = {{"vi", {std::string("Sans") + brk + "} :root { display: none } x {", false}}};
    EXPECT_EQ(page_start("main", {{"language", "vi"}}, kPlatform, false, {odd, std::nullopt, std::nullopt}).style,
              ":root { --desktop-sans: \"Sans} :root { display: none } x {\"; }\n");
  }
}

}  // namespace

// Whatever a setting holds, the served document keeps it inside the page
// start's script element, and the page reads it back as it was.
TEST(PageStart, NoSettingValueCanEndOrChangeTheServedScript) {
  const std::string hostile = "</script><script>alert(1)</script><!--<script> \xE2\x80\xA8 \xE2\x80\xA9 </SCRIPT >";
  const json settings = {{"language", "vi"}, {"glossaryPath", hostile}, {hostile, {hostile}}};
  const std::string doc = "<html><head></head><body><div id=\"root\"><!--page-frame--></div></body></html>";
  const std::string served = sorvane::framework::with_page_start(doc, page_start("main", settings, kPlatform, false, {}));

  const std::string open = "<script type=\"application/json\" id=\"page-start\">";
  const auto begin = served.find(open);
  ASSERT_NE(begin, std::string::npos);
  const auto text_begin = begin + open.size();
  const auto end = served.find("</", text_begin);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(served.substr(end, 10), "</script><") << "the element ends only where it was closed";
  const std::string text = served.substr(text_begin, end - text_begin);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(json::parse(text)["settings"], settings);
}
