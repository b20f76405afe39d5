#pragma once
// The five hotkey actions, their ids, and reading a hotkey request from the
// command line. Kept free of the toolkit: the launcher that forwards a hotkey
// launch to the running instance links this alone.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::hotkeys {

enum class HotkeyAction : std::uint8_t { Auto = 0, Review = 1, Reading = 2, Main = 3, Subtitles = 4 };

inline constexpr std::array<HotkeyAction, 5> kAllActions{HotkeyAction::Auto, HotkeyAction::Review,
                                                         HotkeyAction::Reading, HotkeyAction::Main,
                                                         HotkeyAction::Subtitles};

std::string_view id(HotkeyAction action);
std::optional<HotkeyAction> from_id(std::string_view id);

struct HotkeyRequest {
  HotkeyAction action;
  std::optional<std::string> token;
  bool operator==(const HotkeyRequest&) const = default;
};

// The first "--hotkey=" argument decides; the token is the rest of the first
// "--activation-token=" argument, none when empty.
std::optional<HotkeyRequest> from_args(const std::vector<std::string>& args);

}  // namespace sorvane::hotkeys
