#pragma once
// The small value types of a popup run and the payload of "popup:open".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/lang.hpp"
#include "pipeline/context.hpp"
#include "pipeline/prompt_types.hpp"

namespace sorvane::popup {

enum class Action : std::uint8_t { Auto = 0, Review = 1, Reading = 2 };
enum class Direction : std::uint8_t { JaVi = 0, ViJa = 1, EnVi = 2, EnJa = 3, ReviewJa = 4, ReviewVi = 5 };
enum class Origin : std::uint8_t { Chat = 0, Composer = 1 };

std::string_view debug_name(Action action);    // "Auto", "Review", "Reading"
std::string_view name(Direction direction);    // "ja_vi", ...
std::string_view name(Origin origin);          // "chat", "composer"
// The language a direction translates from; none for the reviews.
std::optional<lang::TextLang> source_of(Direction direction);

// Where the selected text lies on the screen, physical pixels.
struct Span {
  double x = 0, top = 0, bottom = 0;
  bool operator==(const Span&) const = default;
};
// "Span { x: 1.5, top: 2, bottom: 3 }"
std::string debug_form(const Span& span);
std::string debug_form(const std::optional<Span>& span);

// Error codes of a run.
inline constexpr std::string_view kNoSelection = "no_selection";
inline constexpr std::string_view kClipboard = "clipboard";
inline constexpr std::string_view kFocus = "focus";

struct OpenPayload {
  std::uint64_t id = 0;
  Direction direction = Direction::ViJa;
  std::string text;
  Origin origin = Origin::Chat;
  std::optional<bool> in_message_box;
  context::ChatApp app = context::ChatApp::Other;
  std::string conversation;
  std::optional<std::string> workspace;
  std::optional<std::string> error;
  std::optional<std::int64_t> conversation_id;
  std::optional<std::int64_t> thread_id;
  std::optional<prompt::Keigo> keigo;
  std::optional<lang::TextLang> target;
  bool reading_only = false;
  bool can_paste = false;
};

// The fifteen keys in their fixed order, nulls present.
nlohmann::ordered_json to_json(const OpenPayload& payload);

// Whether the text holds a kana or a CJK ideograph (U+3040–U+30FF, U+4E00–U+9FFF).
bool has_japanese(std::string_view text);

}  // namespace sorvane::popup
