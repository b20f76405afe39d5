#include "popup/values.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace sorvane::popup {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view debug_name(Action action) {
  switch (action) {
    case Action::Auto: return "Auto";
    case Action::Review: return "Review";
    case Action::Reading: return "Reading";
  }
  return "Auto";
}

std::string_view name(Direction direction) {
  switch (direction) {
    case Direction::JaVi: return "ja_vi";
    case Direction::ViJa: return "vi_ja";
    case Direction::EnVi: return "en_vi";
    case Direction::EnJa: return "en_ja";
    case Direction::ReviewJa: return "review_ja";
    case Direction::ReviewVi: return "review_vi";
  }
  return "vi_ja";
}

std::string_view name(Origin origin) { return origin == Origin::Composer ? "composer" : "chat"; }

std::optional<lang::TextLang> source_of(Direction direction) {
  switch (direction) {
    case Direction::JaVi: return lang::TextLang::Ja;
    case Direction::ViJa: return lang::TextLang::Vi;
    case Direction::EnVi:
    case Direction::EnJa: return lang::TextLang::En;
    case Direction::ReviewJa:
    case Direction::ReviewVi: return std::nullopt;
  }
  return std::nullopt;
}

std::string debug_form(const Span& span) {
  return fmt::format("Span {{ x: {}, top: {}, bottom: {} }}", span.x, span.top, span.bottom);
}

std::string debug_form(const std::optional<Span>& span) {
  return span ? "Some(" + debug_form(*span) + ")" : "None";
}

bool has_japanese(std::string_view text) {
  for (char32_t c : text::decode(text)) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
  }
  return false;
}

nlohmann::ordered_json to_json(const OpenPayload& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["direction"] = name(p.direction);
  j["text"] = p.text;
  j["origin"] = name(p.origin);
  j["inMessageBox"] = or_null(p.in_message_box);
  j["app"] = context::name(p.app);
  j["conversation"] = p.conversation;
  j["workspace"] = or_null(p.workspace);
  j["error"] = or_null(p.error);
  j["conversationId"] = or_null(p.conversation_id);
  j["threadId"] = or_null(p.thread_id);
  j["keigo"] = p.keigo ? nlohmann::ordered_json(prompt::keigo_name(*p.keigo)) : nlohmann::ordered_json(nullptr);
  j["target"] = p.target ? nlohmann::ordered_json(lang::code(*p.target)) : nlohmann::ordered_json(nullptr);
  j["readingOnly"] = p.reading_only;
  j["canPaste"] = p.can_paste;
  return j;
}

}  // namespace sorvane::popup
