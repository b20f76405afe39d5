#pragma once
// The command bridge between the pages and the native side: one call and its
// answer, per-call channels back to the page, and the texts of its errors.
#include <nlohmann/json.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::framework {

using Json = nlohmann::ordered_json;

// A per-call channel from a page: messages reach the page in the order sent.
// Safe to use from any thread.
class Channel {
 public:
  Channel(std::string window, long id);
  // Reads {"__channel__": id} as the page sends a channel argument.
  static std::optional<Channel> from_arg(const std::string& window, const Json& arg);
  void send(const Json& message) const;
  long id() const;
  const std::string& window() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Resolver = std::function<void(std::expected<Json, std::string>)>;

// One command call from a page.
struct Invocation {
  std::string command;
  Json args;           // always an object
  std::string window;  // label of the calling window
  Resolver resolve;    // exactly once; safe from any thread
  // Arguments whose JSON text named one key twice: argument key -> the repeated key.
  std::map<std::string, std::string, std::less<>> duplicate_keys;
};

// Parses a bridge message (a JSON object, nested at most 64 levels); records
// keys given twice inside each argument. The error is the text for the page.
std::expected<Json, std::string> parse_message(std::string_view text,
                                               std::map<std::string, std::string, std::less<>>& duplicates);

// Error texts of the bridge.
std::string not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string state_missing_text(std::string_view field, std::string_view command);
// The JSON reader's reason for a value of the wrong type: "invalid type: integer `0`, expected a boolean".
std::string type_reason(const Json& value, std::string_view expected);
// The reason of a library exception without nlohmann's "[json.exception...] " prefix.
std::string reader_reason(std::string_view what);
// The answer for a call whose handling threw: a JSON reader's exception is an
// argument of the wrong shape ("invalid args for command `{}`: {}"); any other
// says the command failed and why.
std::string failure_text(std::string_view command, const std::exception& e);

}  // namespace sorvane::framework
