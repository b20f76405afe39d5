#pragma once
// Guesses which recent thread of a conversation a new message continues, from
// shared character trigrams, shared identifiers and how recently each thread
// was active.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sorvane::threads {

struct Candidate {
  std::int64_t id = 0;
  std::string text;             // the thread's recent messages, joined
  std::int64_t last_active = 0;  // milliseconds since the Unix epoch
};

enum class Confidence : std::uint8_t { High, Low };

// Three-character runs of the text's letters and digits, lower-cased, across word boundaries.
std::unordered_set<std::string> trigrams(std::string_view text);
// Ticket numbers, codes and dates: pieces of ASCII letters, digits, "#" and "-"
// of at least 4 bytes holding at least 3 digits, without leading "#", lower-cased.
std::unordered_set<std::string> identifiers(std::string_view text);

// The best candidate and how sure the guess is, or absent.
std::optional<std::pair<std::int64_t, Confidence>> detect(std::string_view text, const std::vector<Candidate>& candidates,
                                                          std::int64_t now_ms);

}  // namespace sorvane::threads
