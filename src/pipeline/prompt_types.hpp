#pragma once
// Small request types shared by the history store and the prompt builder:
// the politeness level, a person entry and one earlier message of a thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::prompt {

// Politeness level for Japanese output.
enum class Keigo : std::uint8_t { Casual, Polite, Formal };

inline std::string_view keigo_name(Keigo k) {
  switch (k) {
    case Keigo::Casual: return "casual";
    case Keigo::Polite: return "polite";
    case Keigo::Formal: return "formal";
  }
  return "polite";
}

// The level for exactly "casual", "polite" or "formal"; absent for any other text.
inline std::optional<Keigo> keigo_from_name(std::string_view name) {
  if (name == "casual") return Keigo::Casual;
  if (name == "polite") return Keigo::Polite;
  if (name == "formal") return Keigo::Formal;
  return std::nullopt;
}

inline void to_json(nlohmann::json& j, Keigo k) { j = std::string(keigo_name(k)); }

inline void from_json(const nlohmann::json& j, Keigo& k) {
  if (!j.is_string()) throw nlohmann::json::type_error::create(302, "invalid type: expected a politeness level", &j);
  auto parsed = keigo_from_name(j.get_ref<const std::string&>());
  if (!parsed) {
    throw nlohmann::json::other_error::create(
        501, "unknown variant `" + j.get<std::string>() + "`, expected one of `casual`, `polite`, `formal`", &j);
  }
  k = *parsed;
}

// A person of the glossaries with the user's note about them.
struct Person {
  std::string ja;
  std::string vi;
  std::string note;
  bool operator==(const Person&) const = default;
};

// One earlier message given as context.
struct ThreadMessage {
  std::string text;
  bool from_other = false;  // true when the other side wrote it
  bool operator==(const ThreadMessage&) const = default;
};

}  // namespace sorvane::prompt
