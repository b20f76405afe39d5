#include "framework/page_start.hpp"

#include "text/markup.hpp"

namespace sorvane::framework {
namespace {

constexpr std::string_view kFrameMarker = "<!--page-frame-->";

// JSON text that stays one script element's text: "<" (which could end the
// element, "</script", or change how the parser reads it, "<!--") and the
// line and paragraph separators U+2028 and U+2029 (line ends to a script
// that reads the text as code) written as escapes; each can only stand
// inside a JSON string, where the escape reads as the same character.
std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (json.substr(i, 3) == "\xE2\x80\xA8" || json.substr(i, 3) == "\xE2\x80\xA9") {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void replace_once(std::string& text, std::string_view what, std::string_view with) {
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string with_page_start(std::string_view html, const PageStart& start) {
  std::string out(html);
  if (!start.root_attributes.empty()) {
    const auto open = out.find("<html");
    const auto close = open == std::string::npos ? open : out.find('>', open);
    if (close != std::string::npos) {
      std::string tag = "<html";
      for (const auto& [name, value] : start.root_attributes) tag += " " + name + "=\"" + text::escape_attribute(value) + "\"";
      out.replace(open, close - open, tag);
    }
  }
  if (!start.data.empty()) {
    const std::string script =
        "<script type=\"application/json\" id=\"page-start\">" + script_safe(start.data) + "</script>";
    if (auto head_end = out.find("</head>"); head_end != std::string::npos) out.insert(head_end, script);
  }
  if (!start.frame.empty()) replace_once(out, kFrameMarker, start.frame);
  return out;
}

}  // namespace sorvane::framework
