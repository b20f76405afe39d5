#pragma once
// What a window's page finds in its document before any of its scripts run:
// attributes of the root element (its language and theme, so that the first
// frame is drawn in them), data for the page's first render (so that it asks
// nothing of the native side first) and markup drawn until the page's
// scripts draw the page themselves.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::framework {

struct PageStart {
  // Replace the root element's own attributes, in this order.
  std::vector<std::pair<std::string, std::string>> root_attributes;
  // JSON text, read by the page from <script type="application/json" id="page-start">.
  std::string data;
  // Markup put where the document holds the marker <!--page-frame-->.
  std::string frame;
  // CSS the document gets before its own style sheets (a user style sheet,
  // which the pages' content policy does not cover); it replaces the one
  // the window's previous document got.
  std::string style;
};

// The document `html` with `start` in it. The data goes before </head> with
// every "<" written as \u003c and U+2028 and U+2029 as \u2028 and \u2029
// (they can only stand inside a JSON string), so no text of it can end the
// script element or change how it is read; attribute values are escaped. A part
// the document has no place for (no <html> tag, no </head>, no marker) is
// left out.
std::string with_page_start(std::string_view html, const PageStart& start);

// Each window's document asks for its scripts and style sheets under a path
// of its own, "/~<label>/...", which the scheme serves as "/...": the web
// process takes one request for an address that two pages ask for at once,
// so with shared addresses one window's held scripts would hold another's.
// The modules find the ones they import beside themselves, under the same path.
// The document `html` with the addresses from the root ("/...") of its
// <script> and <link> elements under the window's path; a label of other
// characters than letters, digits, "-" and "_" leaves it as it is.
std::string with_window_paths(std::string_view html, std::string_view label);
// A request path without the window's path it came under ("/~main/a.js" is "/a.js").
std::string_view without_window_path(std::string_view path);

}  // namespace sorvane::framework
