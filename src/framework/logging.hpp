#pragma once
// One logging facade for the whole program. Every module asks for the logger
// of its target ("sorvane_lib::history"); all loggers share the same sinks:
// standard output from the start, and the rotating file once `init` ran.
#include <spdlog/spdlog.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::framework::logging {

inline constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kOldFiles = 2;
inline constexpr const char* kFileName = "Sorvane.log";

// Starts file logging in `dir` (created when missing) at level info.
std::expected<void, std::string> init(const std::filesystem::path& dir);

// The directory passed to `init`, empty before it.
std::filesystem::path directory();

// The logger of one target; created on first use, shared afterwards. The
// loggers, their sinks and the remembered secrets are never destroyed: a
// thread the program does not wait for may still log while it exits.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Writes out what the sinks hold (the file is also flushed every two seconds
// and at each warning).
void flush();

// The text that stands for a secret in log lines.
inline constexpr std::string_view kSecretMark = "<secret>";
// Secrets shorter than this are not looked for (they would mask ordinary words).
inline constexpr std::size_t kMinSecret = 8;
// The start of a secret this long or longer is hidden too: a text cut short
// (by a server, or by us to keep a message short) may end inside a secret.
inline constexpr std::size_t kMinSecretStart = 12;

// Remembers a secret the program holds (a stored key or token, or a key the
// user just gave) for the rest of the run: from then on the log file and
// standard output show `kSecretMark` wherever a line holds it, even when a
// server echoes it back. Any thread may call it, until the process is gone.
void add_secret(std::string_view secret);
// The text with every remembered secret, and every run of at least
// `kMinSecretStart` bytes that begins one, replaced by `kSecretMark`. Texts
// that are shortened for a message or a log line are hidden first.
std::string hide_secrets(std::string_view text);
// The first `chars` characters of an outside text (a server's, a tool's or a
// listener's) kept for a message or a log line: every remembered secret is
// hidden before the cut, which could otherwise leave the start of a key too
// short to be known. Invalid UTF-8 is replaced.
std::string hide_and_cut(std::string_view text, std::size_t chars);

}  // namespace sorvane::framework::logging
