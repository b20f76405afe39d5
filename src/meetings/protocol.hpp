#pragma once
// The listener's line protocol: the messages it writes on its standard output
// (one JSON object per line, decoded strictly), the command lines written to
// its standard input (compact, keys in sorted order), where the program lies
// and the arguments it is started with.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/lang.hpp"

namespace sorvane::meeting {

enum class HeardKind : std::uint8_t {
  Ready,
  NeedKey,
  Waiting,
  Retrying,
  Source,
  Partial,
  Final,
  Translation,
  Silent,
  Muted,
  Paused,
  Resumed,
  Error,
  Stopped,
};

// "ready", "needKey", ...
std::string_view kind_name(HeardKind kind);

// One decoded listener message; only the fields of its kind are meaningful.
struct Heard {
  HeardKind kind = HeardKind::Stopped;
  std::optional<std::uint64_t> load_ms;     // ready
  std::optional<std::uint64_t> retry_secs;  // waiting
  std::optional<std::uint16_t> code;        // retrying, error
  std::string message;                      // retrying, error
  std::string app, mode;                    // source
  std::optional<std::string> device;        // source
  std::string text;                         // partial, final, translation
  std::uint64_t seq = 0;                    // final (missing: 0), translation
  std::optional<std::string> lang;          // final
  double start = 0, end = 0;                // final, seconds
  bool done = false;                        // translation
  std::uint64_t secs = 0;                   // silent
  bool muted = false;                       // muted
  bool operator==(const Heard&) const = default;
};

// Decodes one whole line (without its line feed); the error says why it was refused.
std::expected<Heard, std::string> decode(std::string_view line);

// A command object as one line: compact JSON, keys sorted, a line feed at the end.
std::string command_line(const nlohmann::json& command);
// {"type": type}
nlohmann::json command(std::string_view type);
// {"key": key, "type": "key"}
nlohmann::json key_command(std::string_view key);

// resource_dir / "listener" / "sorvane-listener" when that is a regular file
// (a link to one counts); none otherwise.
std::optional<std::filesystem::path> listener_in(const std::optional<std::filesystem::path>& resource_dir);

// The listener's arguments: "--wav" and the value when `wav` is set (even
// empty), else "--app" and a non-empty target; then "--translate-to" and the
// user's language.
std::vector<std::string> listener_args(const std::optional<std::string>& wav, const std::optional<std::string>& target,
                                       lang::Lang user);

}  // namespace sorvane::meeting
