#include "provider/stream_parser.hpp"

#include <algorithm>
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

namespace {

// Both `parse` and the streaming parser end here: the sections from the content
// of each tag, or the whole text as the translation when no tag gave any.
Sections finish(Sections out, std::string_view text) {
  if (out.empty()) {
    std::string_view rest = trim_start(text);
    if (!rest.empty() && rest.front() == '<') return out;
    out.translation = std::string(text::trim(text));
  }
  return out;
}

// Still streaming: an unfinished tag at the very end is held back.
std::string_view hold_back(std::string_view content) {
  // memrchr: the content is often the whole answer so far.
  const void* lt = content.empty() ? nullptr : memrchr(content.data(), '<', content.size());
  if (!lt) return content;
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - content.data());
  if (content.find('>', at) == std::string_view::npos) return content.substr(0, at);
  return content;
}

}  // namespace

Sections parse(std::string_view text) {
  Sections out;
  for (const auto& tag : kTags) {
    const std::size_t open = text.find(tag.open);
    if (open == std::string_view::npos) continue;
    const std::size_t start = open + tag.open.size();
    std::string_view content = text.substr(start);
    const std::size_t close = content.find(tag.close);
    content = close != std::string_view::npos ? content.substr(0, close) : hold_back(content);
    out.*tag.field = std::string(text::trim(content));
  }
  return finish(std::move(out), text);
}

Sections StreamParser::push(std::string_view piece) {
  append(piece);
  return sections();
}

void StreamParser::append(std::string_view piece) {
  const std::size_t old = buffer_.size();
  buffer_.append(piece);
  const std::string_view text = buffer_;
  // A tag may straddle the old end: search from a tag's length before it.
  auto from = [old](std::size_t floor, std::string_view tag) {
    return std::max(floor, old >= tag.size() ? old - tag.size() + 1 : std::size_t{0});
  };
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    const Tag& tag = kTags[i];
    Found& f = found_[i];
    if (f.start == kNone) {
      const std::size_t open = text.find(tag.open, from(0, tag.open));
      if (open == std::string_view::npos) continue;
      f.start = open + tag.open.size();
      const std::size_t close = text.find(tag.close, f.start);
      if (close != std::string_view::npos) f.close = close;
    } else if (f.close == kNone) {
      const std::size_t close = text.find(tag.close, from(f.start, tag.close));
      if (close != std::string_view::npos) f.close = close;
    }
  }
  const void* lt = piece.empty() ? nullptr : memrchr(piece.data(), '<', piece.size());
  if (lt) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - piece.data());
    last_lt_ = old + at;
    gt_after_lt_ = piece.find('>', at) != std::string_view::npos;
  } else if (last_lt_ != kNone && !gt_after_lt_) {
    gt_after_lt_ = piece.find('>') != std::string_view::npos;
  }
}

Sections StreamParser::sections() const {
  Sections out;
  const std::string_view text = buffer_;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    const Found& f = found_[i];
    if (f.start == kNone) continue;
    std::string_view content;
    if (f.close != kNone) {
      content = text.substr(f.start, f.close - f.start);
    } else if (last_lt_ != kNone && last_lt_ >= f.start && !gt_after_lt_) {
      content = text.substr(f.start, last_lt_ - f.start);
    } else {
      content = text.substr(f.start);
    }
    out.*kTags[i].field = std::string(text::trim(content));
  }
  return finish(std::move(out), text);
}

}  // namespace sorvane::provider::stream_parser
