#include "history/lang.hpp"

#include <cstdlib>
#include <string>

#include "history/json_variant.hpp"
#include "text/utf8.hpp"

namespace sorvane::lang {

std::string_view code(Lang l) { return l == Lang::Ja ? "ja" : "vi"; }

std::string_view code(TextLang l) {
  switch (l) {
    case TextLang::Vi: return "vi";
    case TextLang::Ja: return "ja";
    case TextLang::En: return "en";
  }
  return "vi";
}

std::optional<Lang> lang_from_code(std::string_view s) {
  if (s == "vi") return Lang::Vi;
  if (s == "ja") return Lang::Ja;
  return std::nullopt;
}

std::optional<TextLang> text_lang_from_code(std::string_view s) {
  if (s == "vi") return TextLang::Vi;
  if (s == "ja") return TextLang::Ja;
  if (s == "en") return TextLang::En;
  return std::nullopt;
}

Lang system() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v || !text::is_valid_utf8(v)) continue;
    std::string_view value(v);
    return value.size() >= 2 && value.substr(0, 2) == "ja" ? Lang::Ja : Lang::Vi;
  }
  return Lang::Vi;
}

bool clearly_not_in(TextLang language, std::string_view input) {
  if (input.empty()) return false;
  long kana_kanji = 0, vietnamese = 0, latin = 0;
  for (char32_t c : text::code_points(input)) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) {
      ++kana_kanji;
    } else if ((c >= 0x00C0 && c <= 0x01B0) || (c >= 0x1EA0 && c <= 0x1EF9)) {
      ++vietnamese;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++latin;
    }
  }
  const long letters = latin + vietnamese;
  if (letters + kana_kanji < 12) return false;
  switch (language) {
    case TextLang::Vi: return vietnamese == 0 || kana_kanji > letters;
    case TextLang::Ja: return kana_kanji < letters;
    case TextLang::En: return vietnamese >= 3 || kana_kanji > latin;
  }
  return false;
}

namespace {
template <class T>
void read_code(const nlohmann::json& j, T& out, std::optional<T> (*parse)(std::string_view), const char* expected) {
  const std::string value = json_variant::name(j, expected);
  auto parsed = parse(value);
  if (!parsed) json_variant::unknown(j, value, std::string("one of ") + expected);
  out = *parsed;
}
}  // namespace

void to_json(nlohmann::json& j, Lang l) { j = std::string(code(l)); }
void from_json(const nlohmann::json& j, Lang& l) { read_code<Lang>(j, l, lang_from_code, "`vi`, `ja`"); }
void to_json(nlohmann::json& j, TextLang l) { j = std::string(code(l)); }
void from_json(const nlohmann::json& j, TextLang& l) {
  read_code<TextLang>(j, l, text_lang_from_code, "`vi`, `ja`, `en`");
}

}  // namespace sorvane::lang
