#include "framework/bundle.hpp"

#include <gtest/gtest.h>

#include "framework/page_start.hpp"

namespace bundle = sorvane::framework::bundle;

TEST(Bundle, UnknownPathsFallBackToTheEntryDocument) {
  for (const char* path : {"/", "", "/settings", "/settings/", "/assets/nothing.js", "/%69ndex.html"}) {
    auto served = bundle::serve(path);
    EXPECT_EQ(served.path, "/index.html") << path;
    EXPECT_EQ(served.mime, "text/html") << path;
    EXPECT_NE(served.body.find("<div id=\"root\"><!--page-frame--></div>"), std::string::npos) << path;
  }
}

TEST(Bundle, EveryFileDecompressesAndHasItsType) {
  bool saw_script = false, saw_style = false;
  for (const auto& file : bundle::files()) {
    auto served = bundle::serve(file.path);
    ASSERT_EQ(served.path, file.path);
    EXPECT_FALSE(served.body.empty()) << file.path;
    if (file.path.ends_with(".js")) {
      saw_script = true;
      EXPECT_EQ(served.mime, "text/javascript") << file.path;
    } else if (file.path.ends_with(".css")) {
      saw_style = true;
      EXPECT_EQ(served.mime, "text/css") << file.path;
    }
  }
  EXPECT_TRUE(saw_script);
  EXPECT_TRUE(saw_style);
  EXPECT_EQ(bundle::serve("/favicon.svg").mime, "image/svg+xml");
}

TEST(Bundle, MimeTable) {
  struct Case {
    const char* path;
    std::string content;
    const char* mime;
  };
  const std::vector<Case> cases = {
      {"a.css", "body{}", "text/css"},        {"a.less", "", "text/css"},
      {"a.csv", "1,2", "text/csv"},           {"a.html", "<p>", "text/html"},
      {"a.ico", "x", "image/vnd.microsoft.icon"}, {"a.js", "let a", "text/javascript"},
      {"a.mjs", "", "text/javascript"},       {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"}, {"a.mp4", "", "video/mp4"},
      {"a.rtf", "", "application/rtf"},       {"a.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"a.txt", "", "text/plain"},            {"a.bin", "", "application/octet-stream"},
      {"a.weird", "", "text/html"},           {"noext", "", "text/html"},
      {"dir.v1/file", "", "text/html"},       {"a.js", "\x89PNG\r\n\x1a\nrest", "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::mime_for(c.path, c.content), c.mime) << c.path;
}

// The page's start goes into the served document: the root element's
// attributes replaced, the data where no text of it can end its script
// element, the frame in place of the marker; a document with no place for a
// part is left as it is.
TEST(PageStart, TheDocumentCarriesThePagesStart) {
  const std::string doc =
      "<!doctype html>\n<html lang=\"vi\">\n<head><title>t</title></head><body><div id=\"root\"><!--page-frame--></div></body></html>";
  sorvane::framework::PageStart start;
  start.root_attributes = {{"lang", "ja"}, {"data-theme", "dark\"><script>"}};
  start.data = R"({"settings":{"note":"</script><script>alert(1)</script>"}})";
  start.frame = "<nav>Glossary</nav>";
  const std::string out = sorvane::framework::with_page_start(doc, start);
  EXPECT_EQ(out,
            "<!doctype html>\n<html lang=\"ja\" data-theme=\"dark&quot;&gt;&lt;script&gt;\">\n<head><title>t</title>"
            "<script type=\"application/json\" id=\"page-start\">"
            R"({"settings":{"note":"\u003c/script>\u003cscript>alert(1)\u003c/script>"}})"
            "</script></head><body><div id=\"root\"><nav>Glossary</nav></div></body></html>");

  EXPECT_EQ(sorvane::framework::with_page_start("<p>no document</p>", start), "<p>no document</p>");
  EXPECT_EQ(sorvane::framework::with_page_start(doc, {}), doc);
}

// A window's document asks for its scripts and style sheets under the
// window's own path, which serves the same files; nothing else in it moves.
TEST(PageStart, TheDocumentsScriptsAreAskedForUnderTheWindowsPath) {
  struct Case {
    const char* what;
    const char* label;
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"entry script, preload and style sheet", "popup",
       R"(<head><link rel="stylesheet" crossorigin href="/assets/a.css"><script type="module" crossorigin src="/assets/i.js"></script>)"
       R"(<link rel="modulepreload" crossorigin href="/assets/s.js"></head><body><a href="/x">x</a><img src="/p.png"></body>)",
       R"(<head><link rel="stylesheet" crossorigin href="/~popup/assets/a.css"><script type="module" crossorigin src="/~popup/assets/i.js"></script>)"
       R"(<link rel="modulepreload" crossorigin href="/~popup/assets/s.js"></head><body><a href="/x">x</a><img src="/p.png"></body>)"},
      {"another host, a relative address and an inline script stay", "main",
       R"(<script src="//cdn.example/x.js"></script><script src="rel.js"></script><script type="application/json">{"a":"<"}</script>)",
       R"(<script src="//cdn.example/x.js"></script><script src="rel.js"></script><script type="application/json">{"a":"<"}</script>)"},
      {"a label that is not a plain name leaves the document", "a/b", R"(<script src="/i.js"></script>)",
       R"(<script src="/i.js"></script>)"},
      {"an unclosed tag at the end", "main", R"(<p>x</p><script src="/i.js")", R"(<p>x</p><script src="/i.js")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sorvane::framework::with_window_paths(c.html, c.label), c.expected);
  }

  const std::pair<std::string_view, std::string_view> paths[] = {
      {"/~popup/assets/i.js", "/assets/i.js"}, {"/~main/", "/"},        {"/assets/i.js", "/assets/i.js"},
      {"/~popup", "/~popup"},                  {"/~a.b/x.js", "/~a.b/x.js"}, {"/~/x.js", "/~/x.js"},
  };
  for (const auto& [path, served] : paths) EXPECT_EQ(sorvane::framework::without_window_path(path), served) << path;
}
