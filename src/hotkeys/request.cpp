#include "hotkeys/request.hpp"

namespace sorvane::hotkeys {
namespace {

// The ids by action, in the order of HotkeyAction.
constexpr std::array<std::string_view, 5> kIds{"auto", "review", "reading", "main", "subtitles"};

constexpr std::string_view kHotkeyPrefix = "--hotkey=";
constexpr std::string_view kTokenPrefix = "--activation-token=";

}  // namespace

std::string_view id(HotkeyAction action) { return kIds[static_cast<size_t>(action)]; }

std::optional<HotkeyAction> from_id(std::string_view text) {
  for (size_t i = 0; i < kIds.size(); ++i) {
    if (kIds[i] == text) return static_cast<HotkeyAction>(i);
  }
  return std::nullopt;
}

std::optional<HotkeyRequest> from_args(const std::vector<std::string>& args) {
  const std::string* hotkey = nullptr;
  for (const auto& a : args) {
    if (a.size() >= kHotkeyPrefix.size() && a.starts_with(kHotkeyPrefix)) {
      hotkey = &a;
      break;
    }
  }
  if (!hotkey) return std::nullopt;
  auto action = from_id(std::string_view(*hotkey).substr(kHotkeyPrefix.size()));
  if (!action) return std::nullopt;
  std::optional<std::string> token;
  for (const auto& a : args) {
    if (a.size() >= kTokenPrefix.size() && a.starts_with(kTokenPrefix)) {
      auto rest = a.substr(kTokenPrefix.size());
      if (!rest.empty()) token = rest;
      break;
    }
  }
  return HotkeyRequest{*action, token};
}

}  // namespace sorvane::hotkeys
