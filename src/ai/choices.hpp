#pragma once
// The quick AI choices of the popup's switcher and the tray's AI menu, the
// tray's way of making one of them the default, the status of the stored
// keys, storing a vendor key and one provider's model list.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "history/lang.hpp"
#include "shell/tray.hpp"

namespace sorvane::provider::claude_cli {
class ClaudeCli;
}

namespace sorvane::ai {

using QuickChoice = tray::QuickChoice;
// {"provider", "model", "label", "available", "current"}.
nlohmann::ordered_json to_json(const QuickChoice& choice);

// Which providers besides the Claude tool can be used now.
struct KeyStatus {
  bool codex = false;
  bool cloud = false;
  bool anthropic = false;
  bool openai = false;
  bool gemini = false;
  bool openrouter = false;
  bool operator==(const KeyStatus&) const = default;
};
nlohmann::ordered_json to_json(const KeyStatus& status);

// Searches for the Codex tool, then reads the five entries (cloud first).
KeyStatus key_status(const KeyReader& keys, const CodexFinder& codex_found);
KeyStatus key_status();

// The key status as far as it is known, without waiting on the secret store
// (which may be slow or never answer): the entries as the last read or write
// left them (`credentials::known`; unknown ones count as absent). Each call
// starts a fresh read of the five entries in the background, on a thread of
// its own and one at a time, so it never takes a thread a translation needs;
// when that read learns something new, `learned` runs (on that thread).
// While nothing is known of an entry and a read is running, the call waits for
// that read at most `wait`.
KeyStatus known_key_status(const CodexFinder& codex_found, const std::function<void()>& learned,
                           std::chrono::milliseconds wait);
// The same for the program: what it learns rebuilds the tray's AI menu and
// sends "ai:keys-changed" to the windows.
KeyStatus known_key_status(framework::App& app, std::chrono::milliseconds wait = std::chrono::milliseconds(300));

// The choices of every provider in table order, from the settings and the key status.
std::vector<QuickChoice> quick_choices(const Json& settings, const KeyStatus& status);
// With the known key status (`ai_choices`).
std::vector<QuickChoice> quick_choices(framework::App& app);
// The tray's choices, built on the main thread: never waits for the store.
std::vector<QuickChoice> tray_choices(framework::App& app);

// Makes the choice the default: stores "aiProvider" and the provider's model
// key, then (for "claude") switches the Claude tool's model in the background
// and calls `changed` with the stored settings. Unknown providers and a
// failed write change nothing (the failure is logged).
void set_default(settings::SettingsStore& store, const std::shared_ptr<provider::claude_cli::ClaudeCli>& claude,
                 const std::string& provider, const std::string& model,
                 const std::function<void(const Json& settings)>& changed);
// The same for the tray: "settings:changed" from "tray" and the AI menu rebuilt.
void set_default(framework::App& app, const std::string& provider, const std::string& model);

// Where keys are written; the secret store by default.
struct KeyWriter {
  std::function<std::expected<void, std::string>(std::string_view entry, std::string_view value)> set;
  std::function<std::expected<void, std::string>(std::string_view entry)> remove;
};
KeyWriter secret_store_writer();

// Stores (or, when blank, deletes) a vendor key; `changed` runs after a success.
std::expected<void, std::string> ai_key_set(std::string_view provider, std::string_view key, const KeyWriter& writer,
                                            const std::function<void()>& changed);
// The command: the tray's AI menu rebuilt and "ai:keys-changed" sent after a success.
std::expected<void, std::string> ai_key_set(framework::App& app, std::string_view provider, std::string_view key);

// The model list of one HTTP provider with its stored key.
std::expected<std::vector<std::string>, std::string> ai_models(provider::Router& router, lang::Lang language,
                                                               std::string_view provider, const KeyReader& keys);

}  // namespace sorvane::ai
