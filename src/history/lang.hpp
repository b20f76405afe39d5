#pragma once
// Language of the user interface (`Lang`) and of a text (`TextLang`).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane::lang {

enum class Lang : std::uint8_t { Vi, Ja };
enum class TextLang : std::uint8_t { Vi, Ja, En };

std::string_view code(Lang l);
std::string_view code(TextLang l);
std::optional<Lang> lang_from_code(std::string_view s);
std::optional<TextLang> text_lang_from_code(std::string_view s);

// The interface language from LC_ALL, LC_MESSAGES, LANG: the first non-empty one decides.
Lang system();

// True when `text` is plainly not written in `language`.
bool clearly_not_in(TextLang language, std::string_view text);

// Picks the Vietnamese or the Japanese text of a pair.
inline std::string_view pick(Lang l, std::string_view vi, std::string_view ja) { return l == Lang::Ja ? ja : vi; }

void to_json(nlohmann::json& j, Lang l);
void from_json(const nlohmann::json& j, Lang& l);
void to_json(nlohmann::json& j, TextLang l);
void from_json(const nlohmann::json& j, TextLang& l);

}  // namespace sorvane::lang

template <>
struct std::hash<sorvane::lang::TextLang> {
  std::size_t operator()(sorvane::lang::TextLang l) const noexcept { return static_cast<std::size_t>(l); }
};
