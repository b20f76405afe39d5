#include "provider/stream_parser.hpp"

#include <array>
#include <cstring>

#include "text/utf8.hpp"

namespace sorvane::provider::stream_parser {

namespace {

struct Tag {
  std::string_view open, close;
  std::string Sections::*field;
};

// Fixed search order; each tag is looked for from the start of the whole text.
const std::array<Tag, 8> kTags{{
    {"<advice>", "</advice>", &Sections::advice},
    {"<translation>", "</translation>", &Sections::translation},
    {"<back_translation>", "</back_translation>", &Sections::back_translation},
    {"<notes>", "</notes>", &Sections::notes},
    {"<verdict>", "</verdict>", &Sections::verdict},
    {"<issues>", "</issues>", &Sections::issues},
    {"<suggestion>", "</suggestion>", &Sections::suggestion},
    {"<suggestion_vi>", "</suggestion_vi>", &Sections::suggestion_vi},
}};

// Leading white space only (same white-space set as text::trim).
std::string_view trim_start(std::string_view s) {
  std::string_view trimmed = text::trim(s);
  if (trimmed.empty()) return trimmed;
  // trim() removed a prefix and a suffix; keep the suffix.
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - s.data());
  return s.substr(start);
}

}  // namespace

bool Sections::empty() const {
  for (const auto& tag : kTags) {
    if (!(this->*tag.field).empty()) return false;
  }
  return true;
}

nlohmann::ordered_json to_json(const Sections& s) {
  nlohmann::ordered_json j;
  j["translation"] = s.translation;
  j["backTranslation"] = s.back_translation;
  j["notes"] = s.notes;
  j["verdict"] = s.verdict;
  j["issues"] = s.issues;
  j["suggestion"] = s.suggestion;
  j["suggestionVi"] = s.suggestion_vi;
  j["advice"] = s.advice;
  return j;
}

Sections parse(std::string_view text) {
  Sections out;
  for (const auto& tag : kTags) {
    const std::size_t open = text.find(tag.open);
    if (open == std::string_view::npos) continue;
    const std::size_t start = open + tag.open.size();
    std::string_view content = text.substr(start);
    const std::size_t close = content.find(tag.close);
    if (close != std::string_view::npos) {
      content = content.substr(0, close);
    } else {
      // Still streaming: hold back an unfinished tag at the very end.
      // memrchr: the content is often the whole answer so far, searched on every piece.
      const void* lt = content.empty() ? nullptr : memrchr(content.data(), '<', content.size());
      if (lt) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - content.data());
        if (content.find('>', at) == std::string_view::npos) content = content.substr(0, at);
      }
    }
    out.*tag.field = std::string(text::trim(content));
  }
  if (out.empty()) {
    std::string_view rest = trim_start(text);
    if (!rest.empty() && rest.front() == '<') return out;
    out.translation = std::string(text::trim(text));
  }
  return out;
}

Sections StreamParser::push(std::string_view piece) {
  buffer_.append(piece);
  return parse(buffer_);
}

}  // namespace sorvane::provider::stream_parser
