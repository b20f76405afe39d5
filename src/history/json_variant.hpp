#pragma once
// Reading a unit variant (a fixed name such as "vi" or "person") from JSON:
// a string, or a one-entry object whose value is null.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::json_variant {

// The variant's name, or throws the JSON reader's invalid-type error naming `expected`.
inline std::string name(const nlohmann::json& j, std::string_view expected) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) return j.begin().key();
  throw nlohmann::json::type_error::create(302, "invalid type: expected " + std::string(expected), &j);
}

// The reader's error for a name that is none of the variants.
[[noreturn]] inline void unknown(const nlohmann::json& j, const std::string& value, std::string_view expected) {
  throw nlohmann::json::other_error::create(501, "unknown variant `" + value + "`, expected " + std::string(expected),
                                            &j);
}

}  // namespace sorvane::json_variant
