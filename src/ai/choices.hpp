#pragma once
// The quick AI choices of the popup's switcher and the tray's AI menu, the
// tray's way of making one of them the default, the status of the stored
// keys, storing a vendor key and one provider's model list.
#include <nlohmann/json.hpp>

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

// The choices of every provider in table order, from the settings and the key status.
std::vector<QuickChoice> quick_choices(const Json& settings, const KeyStatus& status);
std::vector<QuickChoice> quick_choices(framework::App& app);

// The tray's choices, built on the main thread: the key status comes from the
// last read, and a fresh read runs in the background (the secret store may
// block); when it differs, the tray's AI menu is rebuilt.
class TrayChoices : public std::enable_shared_from_this<TrayChoices> {
 public:
  explicit TrayChoices(framework::App& app) : app_(app) {}
  std::vector<QuickChoice> choices();

 private:
  void refresh();
  framework::App& app_;
  std::mutex mutex_;
  KeyStatus status_;
  bool known_ = false;
  bool refreshing_ = false;
};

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
