#pragma once
// The settings store: the user's settings as one JSON object in memory,
// mirrored whole to "settings.json".
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "history/lang.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::settings {

using Json = nlohmann::json;

struct Hotkeys {
  std::string auto_ = "Ctrl+Alt+J";
  std::string review = "Ctrl+Alt+C";
  std::string reading = "Ctrl+Alt+R";
  std::string main = "Ctrl+Alt+M";
  std::string subtitles = "Ctrl+Alt+P";

  static Hotkeys defaults() { return {}; }
  // The written form, members in field order.
  nlohmann::ordered_json to_json() const;
  // The read form: an object of texts, or an array of at most five texts.
  static std::optional<Hotkeys> read(const Json& value);
  bool operator==(const Hotkeys&) const = default;
};

// The written form of the settings file: sorted keys, two-space indent, no trailing newline.
std::string written_form(const Json& value);

class SettingsStore {
 public:
  // Reads and migrates the file; never fails.
  static std::shared_ptr<SettingsStore> load(std::filesystem::path path);

  Json get() const;
  Json get_for_page() const;

  // Typed reads; absent when missing or of another JSON type.
  std::optional<bool> field_bool(std::string_view key) const;
  std::optional<std::string> field_text(std::string_view key) const;
  std::optional<Hotkeys> field_hotkeys() const;
  // The raw member (null when missing).
  Json field(std::string_view key) const;

  std::expected<void, std::string> set(Json value);
  std::expected<Json, std::string> set_field(std::string_view key, Json value);

  lang::Lang language() const;
  bool is_blocked(std::string_view app_name) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  SettingsStore(std::filesystem::path path, Json value) : path_(std::move(path)), value_(std::move(value)) {}
  std::expected<void, std::string> write(const Json& value) const;
  static lang::Lang language_of(const Json& value);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Json value_;
};

// Emits "settings:changed" {"settings": value, "from": from} to all windows.
void broadcast(framework::App& app, const Json& value, std::string_view from);

}  // namespace sorvane::settings
