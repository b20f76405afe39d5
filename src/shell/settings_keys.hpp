#pragma once
// The keys of "settings.json" that the native side reads or writes, and their
// defaults. The pages keep their own list beside their settings helpers.

namespace sorvane::settings::keys {

inline constexpr const char* kLanguage = "language";
inline constexpr const char* kTheme = "theme";
inline constexpr const char* kOnboarded = "onboarded";
inline constexpr const char* kHotkeys = "hotkeys";
inline constexpr const char* kHotkeysPaused = "hotkeysPaused";
inline constexpr const char* kAutostart = "autostart";
inline constexpr const char* kTrayNoticeShown = "trayNoticeShown";
inline constexpr const char* kMeetingSubtitles = "meetingSubtitles";
inline constexpr const char* kBlockedApps = "blockedApps";
inline constexpr const char* kQuickActions = "quickActions";
inline constexpr const char* kRetentionMonths = "retentionMonths";
inline constexpr const char* kGlossaryPath = "glossaryPath";

// AI routes: the chosen provider, its fallback and the model of each provider.
inline constexpr const char* kAiProvider = "aiProvider";
inline constexpr const char* kAiFallback = "aiFallback";
inline constexpr const char* kAiQuickModels = "aiQuickModels";
inline constexpr const char* kClaudeModel = "model";
inline constexpr const char* kCodexModel = "codexModel";
inline constexpr const char* kCloudModel = "cloudModel";
inline constexpr const char* kAnthropicModel = "anthropicModel";
inline constexpr const char* kOpenaiModel = "openaiModel";
inline constexpr const char* kGeminiModel = "geminiModel";
inline constexpr const char* kOpenrouterModel = "openrouterModel";

// Defaults of keys that are absent or of the wrong kind.
inline constexpr const char* kDefaultClaudeModel = "sonnet";
inline constexpr long long kDefaultRetentionMonths = 3;

}  // namespace sorvane::settings::keys
