#pragma once
// One job for the AI (a translation, a review, writing advice, a meeting
// sentence) and the two texts every provider sends for it: the fixed system
// prompt and the user message.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/lang.hpp"
#include "pipeline/prompt_types.hpp"

namespace sorvane::prompt {

// Version number of the prompt text below; every answer reports it.
inline constexpr std::uint32_t kPromptVersion = 18;

enum class Direction : std::uint8_t { JaVi, ViJa, JaEn, ViEn, EnVi, EnJa, ReviewJa, ReviewVi, WritingAdvice };

enum class DirectionKind : std::uint8_t { Translate, Review, Advice };

std::string_view name(Direction d);
std::optional<Direction> direction_from_name(std::string_view s);
DirectionKind kind(Direction d);
bool is_translate(Direction d);
bool is_review(Direction d);
// Source and target languages; only translate directions have them.
std::optional<lang::TextLang> source(Direction d);
std::optional<lang::TextLang> target(Direction d);
// The other side's language for a user language: Japanese for a Vietnamese user and the reverse.
lang::TextLang other_side(lang::Lang user);
// A translate direction whose text is the user's own (source not the other side's language,
// target not the user's language).
bool is_outgoing(Direction d, lang::Lang user);

// Keigo, Person and ThreadMessage live in prompt_types.hpp.
inline std::string_view name(Keigo k) { return keigo_name(k); }

struct AiChoice {
  std::string provider;
  std::optional<std::string> model;
  bool operator==(const AiChoice&) const = default;
};

struct TranslateRequest {
  Direction direction = Direction::JaVi;
  std::string text;
  Keigo keigo = Keigo::Polite;
  bool keigo_chosen = false;
  std::optional<std::int64_t> conversation_id;
  std::optional<std::int64_t> thread_id;
  std::optional<AiChoice> ai;
  std::vector<ThreadMessage> thread;
  std::vector<std::pair<std::string, std::string>> glossary;  // (Japanese, Vietnamese)
  std::vector<Person> people;
  std::optional<std::string> listen;
  lang::Lang user_lang = lang::Lang::Vi;
  lang::Lang advice_lang = lang::Lang::Vi;
  bool subtitle = false;

  // Reads the page's form: an object with the keys "direction", "text", "keigo",
  // "keigoChosen", "conversationId", "threadId", "ai" (others ignored), or an
  // array of those seven values in that order. The error is the reader's reason.
  static std::expected<TranslateRequest, std::string> from_json(const nlohmann::json& value);
  // Same, from JSON text; a key given twice in any object is refused.
  static std::expected<TranslateRequest, std::string> parse(std::string_view json_text);
};

// Readers for the bridge (they throw nlohmann errors carrying the reason).
void from_json(const nlohmann::json& j, TranslateRequest& out);
void from_json(const nlohmann::json& j, Direction& out);
void to_json(nlohmann::json& j, Direction d);
void from_json(const nlohmann::json& j, AiChoice& out);

// Parses JSON text, refusing any object that names a key twice. The error is the reason.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view json_text);

// The instructions every provider sends (4,924 characters).
std::string_view system_prompt();

// The user turn for a request.
std::string user_message(const TranslateRequest& request);

}  // namespace sorvane::prompt
