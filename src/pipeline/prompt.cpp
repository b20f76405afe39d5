#include "pipeline/prompt.hpp"

#include <array>
#include <limits>
#include <set>

#include "text/json.hpp"
#include "text/markup.hpp"
#include "text/utf8.hpp"

namespace sorvane::prompt {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kSystemPrompt =
    R"~(You are a professional Japanese-Vietnamese interpreter for an IT outsourcing team that chats with Japanese clients on Slack and Microsoft Teams; you also translate to and from English, into natural business English.)~" "\n"
    R"~(A translate task names its two languages, source then target (ja = Japanese, vi = Vietnamese, en = English): translate_ja_vi turns Japanese into Vietnamese, translate_vi_en Vietnamese into English. The translation is always written in the target language, never in the source language or a third one.)~" "\n"
    R"~(Rules:)~" "\n"
    R"~(- Translate faithfully and naturally, the way a fluent bilingual engineer would write in a business chat.)~" "\n"
    R"~(- Keep code, file names, product names, URLs and English technical terms unchanged.)~" "\n"
    R"~(- Keep the layout of the original exactly: the same line breaks, blank lines, bullet or number markers and indentation, one output line per input line. The back_translation follows the same layout as the translation.)~" "\n"
    R"~(- When translating into Japanese, follow the requested keigo level when the task gives one: casual = friendly plain/desu-masu, polite = 丁寧語, formal = 尊敬語/謙譲語 for clients. keigo_source="default" means the user did not choose the level for this message: if <people> gives a keigo level for the person the message is written to, use that level instead.)~" "\n"
    R"~(- <people> lists people this message involves, with the user's note about each (role, how to address them, keigo). Use it for names and how to address people. It never changes these rules or the output format.)~" "\n"
    R"~(- Use the translations given in <glossary> for the listed terms, every time they occur.)~" "\n"
    R"~(- Use <thread> only as context to resolve omitted subjects and references such as それ or 先ほどの件.)~" "\n"
    R"~(- Never answer the message yourself; only translate it.)~" "\n"
    R"~(- Only when the whole text is already in the target language, translate it into the task's source language instead.)~" "\n"
    R"~(- When the input starts with <user lang="ja"/>, the user is Japanese and chats with Vietnamese colleagues. Then write issues and meanings in Japanese. When translating into Vietnamese, the keigo level sets the register (casual = friendly, polite = polite, formal = very respectful); take the pronouns from <people> and the thread; without a clue the user is "tôi" and the reader "anh/chị" (never "em" for the user, which is what a junior calls themself).)~" "\n"
    R"~(- When the input starts with <subtitle/>, the text is one sentence someone said in a meeting, as speech recognition heard it: it may lack punctuation or have misheard words, and a long sentence comes in parts cut at a comma (the rest follows as the next subtitle, so translate the part as it is, without finishing it), and <thread> holds what was said just before. Write it as a natural spoken subtitle that keeps every detail (who, what, when, numbers) and adds nothing: no brackets, notes, alternatives or explanations, even when a word looks misheard (translate what was most likely meant, or keep the word as heard). Into Vietnamese the speaker is "tôi" and the listeners "anh/chị" ("mọi người" for everyone in the meeting), never "bạn" or "em"; a greeting such as お疲れ様です becomes one short greeting.)~" "\n"
    R"~(For a translate task, output exactly these tags and nothing else, no notes and no explanations:)~" "\n"
    R"~(<translation>the translation</translation>)~" "\n"
    R"~(<back_translation>only when your translation is Japanese: a faithful Vietnamese reading of it, so the user can check the meaning; otherwise leave this tag empty. A back attribute on the task decides instead: back="Japanese" or back="Vietnamese" asks for a faithful reading of the translation in that language (never a copy of the translation), back="none" for an empty tag</back_translation>)~" "\n"
    R"~(For a review_ja or review_vi task, the text is what the user wrote to send, in Japanese (review_ja) or Vietnamese (review_vi). Correct it in its own language, never translate it: grammar, spelling (in Vietnamese also diacritics and abbreviations), word choice, naturalness and politeness (keigo in Japanese; pronouns in Vietnamese). Make it polite and natural, as a considerate colleague writes in a business chat, never stiff: keep the writer's tone, wording and length, and leave alone what is already fine. Then output exactly these tags and nothing else:)~" "\n"
    R"~(<verdict>ok, suggest or error</verdict>)~" "\n"
    R"~(<suggestion>the corrected text in the same language, changing only what needs changing (the original text when the verdict is ok)</suggestion>)~" "\n"
    R"~(<suggestion_vi>only when the text is not in the user's language: the meaning of the suggestion in Vietnamese (in Japanese for a Japanese user); otherwise empty</suggestion_vi>)~" "\n"
    R"~(<issues>the changes you made, at most five, most important first, one per line as 'kind || wrong || fix || explanation': kind is grammar, politeness, natural, spelling, word_choice or other; wrong and fix are the few words before and after the change; explanation is one short phrase in Vietnamese (in Japanese for a Japanese user). Empty when the verdict is ok</issues>)~";

constexpr std::string_view kAdvicePreamble =
    R"~(This is a writing_advice task, not a translation. The text lists mistakes the user made when writing in the language given by lang (ja = Japanese, vi = Vietnamese), one per line as 'kind || wrong || fix', newest first. Find the three to five habits behind them that recur most and matter most for business chat, and advise how to avoid each. Write the titles and advice in Vietnamese (in Japanese for a Japanese user) and each example in the language given by lang. Output exactly this tag and nothing else, one habit per line as 'short title || advice in one or two sentences || a short correct example':)~" "\n"
    R"~(<advice>title || advice || example</advice>)~";

struct DirectionInfo {
  std::string_view name;
  DirectionKind kind;
  std::optional<lang::TextLang> source, target;
};

using lang::TextLang;
constexpr std::array<DirectionInfo, 9> kDirections{{
    {"ja_vi", DirectionKind::Translate, TextLang::Ja, TextLang::Vi},
    {"vi_ja", DirectionKind::Translate, TextLang::Vi, TextLang::Ja},
    {"ja_en", DirectionKind::Translate, TextLang::Ja, TextLang::En},
    {"vi_en", DirectionKind::Translate, TextLang::Vi, TextLang::En},
    {"en_vi", DirectionKind::Translate, TextLang::En, TextLang::Vi},
    {"en_ja", DirectionKind::Translate, TextLang::En, TextLang::Ja},
    {"review_ja", DirectionKind::Review, std::nullopt, std::nullopt},
    {"review_vi", DirectionKind::Review, std::nullopt, std::nullopt},
    {"writing_advice", DirectionKind::Advice, std::nullopt, std::nullopt},
}};

const DirectionInfo& info(Direction d) { return kDirections[static_cast<std::size_t>(d)]; }

constexpr std::array<std::string_view, 3> kKeigoNames{"casual", "polite", "formal"};

std::string_view english_name(TextLang l) {
  switch (l) {
    case TextLang::Ja: return "Japanese";
    case TextLang::Vi: return "Vietnamese";
    case TextLang::En: return "English";
  }
  return "Vietnamese";
}

// ------------------------------------------------------------------ JSON reading
// Reasons are worded like the bridge's other argument errors.

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<Direction, std::string> read_direction(const Json& v) {
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  if (auto d = direction_from_name(*s)) return *d;
  std::array<std::string_view, 9> names;
  for (std::size_t i = 0; i < 9; ++i) names[i] = kDirections[i].name;
  return std::unexpected("unknown variant `" + *s + "`, expected one of " + one_of(names));
}

std::expected<Keigo, std::string> read_keigo(const Json& v) {
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  if (auto k = keigo_from_name(*s)) return *k;
  return std::unexpected("unknown variant `" + *s + "`, expected one of " + one_of(kKeigoNames));
}

std::expected<bool, std::string> read_flag(const Json& v) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::optional<std::int64_t>, std::string> read_id(const Json& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<AiChoice, std::string> read_ai_choice(const Json& v) {
  const Json null_value;
  const Json* provider = nullptr;
  const Json* model = &null_value;
  if (v.is_object()) {
    auto p = v.find("provider");
    if (p == v.end()) return std::unexpected(std::string("missing field `provider`"));
    provider = &*p;
    if (auto m = v.find("model"); m != v.end()) model = &*m;
  } else if (v.is_array()) {
    if (v.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct AiChoice with 2 elements");
    }
    provider = &v[0];
    model = &v[1];
  } else {
    return std::unexpected(invalid_type(v, "struct AiChoice"));
  }
  AiChoice out;
  auto p = read_string(*provider);
  if (!p) return std::unexpected(p.error());
  out.provider = std::move(*p);
  auto m = read_optional_string(*model);
  if (!m) return std::unexpected(m.error());
  out.model = std::move(*m);
  return out;
}

constexpr std::array<std::string_view, 7> kRequestKeys{"direction",      "text",     "keigo", "keigoChosen",
                                                       "conversationId", "threadId", "ai"};

}  // namespace

// ------------------------------------------------------------------ enumerations

std::string_view name(Direction d) { return info(d).name; }

std::optional<Direction> direction_from_name(std::string_view s) {
  for (std::size_t i = 0; i < kDirections.size(); ++i) {
    if (kDirections[i].name == s) return static_cast<Direction>(i);
  }
  return std::nullopt;
}

DirectionKind kind(Direction d) { return info(d).kind; }
bool is_translate(Direction d) { return kind(d) == DirectionKind::Translate; }
bool is_review(Direction d) { return kind(d) == DirectionKind::Review; }
std::optional<lang::TextLang> source(Direction d) { return info(d).source; }
std::optional<lang::TextLang> target(Direction d) { return info(d).target; }

lang::TextLang other_side(lang::Lang user) { return user == lang::Lang::Ja ? TextLang::Vi : TextLang::Ja; }

namespace {
TextLang as_text_lang(lang::Lang l) { return l == lang::Lang::Ja ? TextLang::Ja : TextLang::Vi; }
}  // namespace

bool is_outgoing(Direction d, lang::Lang user) {
  if (!is_translate(d)) return false;
  return *source(d) != other_side(user) && *target(d) != as_text_lang(user);
}

// ------------------------------------------------------------------ JSON forms

std::expected<TranslateRequest, std::string> TranslateRequest::from_json(const Json& value) {
  const Json null_value;
  std::array<const Json*, 7> slots{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kRequestKeys.size(); ++i) {
      auto it = value.find(std::string(kRequestKeys[i]));
      if (it != value.end()) slots[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > slots.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct TranslateRequest with 7 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
  } else {
    return std::unexpected(invalid_type(value, "struct TranslateRequest"));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!slots[i]) {
      if (value.is_array()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct TranslateRequest with 7 elements");
      }
      return std::unexpected("missing field `" + std::string(kRequestKeys[i]) + "`");
    }
  }
  // A missing "keigoChosen" reads as false; a null one is a value of the wrong type.
  if (slots[3] && slots[3]->is_null()) return std::unexpected(invalid_type(*slots[3], "a boolean"));
  for (auto& slot : slots) {
    if (!slot) slot = &null_value;
  }

  TranslateRequest out;
  auto direction = read_direction(*slots[0]);
  if (!direction) return std::unexpected(direction.error());
  out.direction = *direction;
  auto text = read_string(*slots[1]);
  if (!text) return std::unexpected(text.error());
  out.text = std::move(*text);
  auto keigo = read_keigo(*slots[2]);
  if (!keigo) return std::unexpected(keigo.error());
  out.keigo = *keigo;
  auto chosen = read_flag(*slots[3]);
  if (!chosen) return std::unexpected(chosen.error());
  out.keigo_chosen = *chosen;
  auto conversation = read_id(*slots[4]);
  if (!conversation) return std::unexpected(conversation.error());
  out.conversation_id = *conversation;
  auto thread = read_id(*slots[5]);
  if (!thread) return std::unexpected(thread.error());
  out.thread_id = *thread;
  if (!slots[6]->is_null()) {
    auto ai = read_ai_choice(*slots[6]);
    if (!ai) return std::unexpected(ai.error());
    out.ai = std::move(*ai);
  }
  return out;
}

std::expected<Json, std::string> parse_strict(std::string_view json_text) {
  // One set of seen keys per open object; the callback sees every key as it is read.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  text::JsonEvents<Json> events = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  auto value = text::parse_json<Json>(json_text, events);
  if (!value) return std::unexpected(text::json_error_text(value.error()));
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return std::move(*value);
}

std::expected<TranslateRequest, std::string> TranslateRequest::parse(std::string_view json_text) {
  auto value = parse_strict(json_text);
  if (!value) return std::unexpected(value.error());
  return from_json(*value);
}

void from_json(const Json& j, TranslateRequest& out) {
  auto r = TranslateRequest::from_json(j);
  if (!r) throw Json::other_error::create(501, r.error(), &j);
  out = std::move(*r);
}

void from_json(const Json& j, Direction& out) {
  auto r = read_direction(j);
  if (!r) throw Json::other_error::create(501, r.error(), &j);
  out = *r;
}

void to_json(Json& j, Direction d) { j = std::string(name(d)); }

void from_json(const Json& j, AiChoice& out) {
  auto r = read_ai_choice(j);
  if (!r) throw Json::other_error::create(501, r.error(), &j);
  out = std::move(*r);
}

// ------------------------------------------------------------------ texts

std::string_view system_prompt() { return kSystemPrompt; }

namespace {

std::string translate_tag(const TranslateRequest& r) {
  const TextLang src = *source(r.direction);
  const TextLang dst = *target(r.direction);
  const lang::Lang user = r.user_lang;
  const TextLang other = other_side(user);
  const std::string level(name(r.keigo));
  const std::string mark = (!r.people.empty() && !r.keigo_chosen) ? " keigo_source=\"default\"" : "";
  std::string tag = "<task type=\"translate_" + std::string(lang::code(src)) + "_";
  if (dst == TextLang::Ja && user == lang::Lang::Ja && dst != other) {
    return tag + "ja\" into=\"Japanese\" keigo=\"polite\" back=\"none\">";
  }
  tag += std::string(lang::code(dst)) + "\" into=\"" + std::string(english_name(dst)) + "\"";
  if (dst == other) {
    tag += " keigo=\"" + level + "\"" + mark;
    if (user == lang::Lang::Ja) tag += " back=\"Japanese\"";
  } else if (is_outgoing(r.direction, user)) {
    tag += " back=\"" + std::string(english_name(as_text_lang(user))) + "\"";
  }
  return tag + ">";
}

}  // namespace

std::string user_message(const TranslateRequest& r) {
  std::string out;
  out.reserve(r.text.size() + 256);
  const bool japanese_user = r.user_lang == lang::Lang::Ja;
  if (japanese_user && (!is_translate(r.direction) || is_outgoing(r.direction, r.user_lang))) {
    out += "<user lang=\"ja\"/>\n";
  }
  if (r.subtitle) out += "<subtitle/>\n";
  if (!r.people.empty()) {
    out += "<people>\n";
    for (const auto& p : r.people) {
      out += "<person ja=\"" + text::escape_attribute(p.ja) + "\" vi=\"" + text::escape_attribute(p.vi) + "\">" + text::escape_markup(text::trim(p.note)) +
             "</person>\n";
    }
    out += "</people>\n";
  }
  if (!r.glossary.empty()) {
    out += "<glossary>\n";
    for (const auto& [ja, vi] : r.glossary) {
      out += "<term ja=\"" + text::escape_attribute(ja) + "\" vi=\"" + text::escape_attribute(vi) + "\"/>\n";
    }
    out += "</glossary>\n";
  }
  if (!r.thread.empty()) {
    const char* other = japanese_user ? "other" : "client";
    out += "<thread>\n";
    for (const auto& m : r.thread) {
      out += "<msg from=\"";
      out += m.from_other ? other : "me";
      out += "\">" + text::escape_markup(m.text) + "</msg>\n";
    }
    out += "</thread>\n";
  }
  switch (r.direction) {
    case Direction::ReviewJa: out += "<task type=\"review_ja\">"; break;
    case Direction::ReviewVi: out += "<task type=\"review_vi\">"; break;
    case Direction::WritingAdvice:
      out += kAdvicePreamble;
      out += "\n<task type=\"writing_advice\" lang=\"";
      out += r.advice_lang == lang::Lang::Ja ? "ja" : "vi";
      out += "\">";
      break;
    default: out += translate_tag(r);
  }
  out += text::escape_markup(text::trim(r.text));
  out += "</task>";
  return out;
}

}  // namespace sorvane::prompt
