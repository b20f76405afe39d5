#include "framework/page_start.hpp"

#include <algorithm>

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

constexpr std::string_view kWindowPath = "/~";

bool plain_label(std::string_view label) {
  return !label.empty() && std::ranges::all_of(label, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

std::string with_window_paths(std::string_view html, std::string_view label) {
  if (!plain_label(label)) return std::string(html);
  const std::string prefix = std::string(kWindowPath) + std::string(label);
  std::string out;
  out.reserve(html.size() + 256);
  std::size_t at = 0;
  while (true) {
    const auto open = html.find('<', at);
    const auto close = open == std::string_view::npos ? open : html.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(open, close - open);
    if (tag.starts_with("<script") || tag.starts_with("<link")) {
      for (std::string_view attribute : {" src=\"/", " href=\"/"}) {
        const auto found = tag.find(attribute);
        // An address of another host ("//host/...") stays as it is.
        if (found == std::string_view::npos || tag.substr(found + attribute.size()).starts_with("/")) continue;
        const auto root = open + found + attribute.size() - 1;
        out.append(html.substr(at, root - at));
        out.append(prefix);
        at = root;
        break;
      }
    }
    out.append(html.substr(at, close - at));
    at = close;
  }
  out.append(html.substr(at));
  return out;
}

std::string_view without_window_path(std::string_view path) {
  if (!path.starts_with(kWindowPath)) return path;
  const auto end = path.find('/', kWindowPath.size());
  if (end == std::string_view::npos || !plain_label(path.substr(kWindowPath.size(), end - kWindowPath.size())))
    return path;
  return path.substr(end);
}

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
