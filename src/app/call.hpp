#pragma once
// One dispatched command call and the conversion of its arguments, with the
// bridge's error texts for missing keys, wrong types and missing states.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace sorvane::app {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

// The reason the JSON reader gives for a value of the wrong type.
using framework::type_reason;

template <class T>
struct ArgTraits;

template <>
struct ArgTraits<std::string> {
  static constexpr std::string_view expected = "a string";
  static std::optional<std::string> read(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    return j.get<std::string>();
  }
};
template <>
struct ArgTraits<bool> {
  static constexpr std::string_view expected = "a boolean";
  static std::optional<bool> read(const Json& j) {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
  }
};
template <>
struct ArgTraits<std::int64_t> {
  static constexpr std::string_view expected = "i64";
  static std::optional<std::int64_t> read(const Json& j) {
    // Unsigned first: is_number_integer() is true for unsigned values too.
    if (j.is_number_unsigned()) {
      if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(j.get<std::uint64_t>());
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::nullopt;
  }
};
template <>
struct ArgTraits<std::uint64_t> {
  static constexpr std::string_view expected = "u64";
  static std::optional<std::uint64_t> read(const Json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    return std::nullopt;
  }
};
template <>
struct ArgTraits<double> {
  static constexpr std::string_view expected = "f64";
  static std::optional<double> read(const Json& j) {
    if (!j.is_number()) return std::nullopt;
    return j.get<double>();
  }
};
template <>
struct ArgTraits<Json> {
  static constexpr std::string_view expected = "any value";
  static std::optional<Json> read(const Json& j) { return j; }
};

class Call {
 public:
  Call(framework::App& app, framework::Invocation& inv) : app_(app), inv_(inv) {}

  framework::App& app() { return app_; }
  const std::string& command() const { return inv_.command; }
  const std::string& window() const { return inv_.window; }
  const Json& args() const { return inv_.args; }

  // A required argument.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    auto it = inv_.args.find(key);
    if (it == inv_.args.end()) {
      return std::unexpected(framework::missing_key_text(inv_.command, key));
    }
    if (auto dup = duplicate_error(key)) return std::unexpected(*dup);
    return convert<T>(key, *it);
  }

  // An optional argument: missing or null reads as nothing.
  template <class T>
  std::expected<std::optional<T>, std::string> opt(std::string_view key) const {
    auto it = inv_.args.find(key);
    if (it == inv_.args.end() || it->is_null()) return std::optional<T>();
    if (auto dup = duplicate_error(key)) return std::unexpected(*dup);
    auto v = convert<T>(key, *it);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  // An argument read with a type's own JSON reader (lang::Lang, records...).
  template <class T>
  std::expected<T, std::string> parsed(std::string_view key) const {
    auto it = inv_.args.find(key);
    if (it == inv_.args.end()) {
      return std::unexpected(framework::missing_key_text(inv_.command, key));
    }
    if (auto dup = duplicate_error(key)) return std::unexpected(*dup);
    try {
      return nlohmann::json(*it).get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(framework::invalid_args_text(key, inv_.command, framework::reader_reason(e.what())));
    }
  }

  std::expected<framework::Channel, std::string> channel(std::string_view key) const;

  // Leaves the rest of a main-thread command to the task pool: the body has
  // taken on the main thread what it answers (an unchanging snapshot), and
  // `finish` turns that into the answer off the main thread, where a large
  // answer is built, written as text and freed. The body's own result is
  // then used only when it is an error.
  void finish_in_task(std::function<Result()> finish) { finish_ = std::move(finish); }
  std::function<Result()> take_finish() { return std::move(finish_); }

  // An application-wide state; a missing one fails the call with the bridge's text.
  template <class T>
  std::expected<std::reference_wrapper<T>, std::string> state(std::string_view field) const {
    auto p = app_.states().try_get<T>();
    if (!p) return std::unexpected(framework::state_missing_text(field, inv_.command));
    return std::ref(*p);
  }

 private:
  template <class T>
  std::expected<T, std::string> convert(std::string_view key, const Json& value) const {
    auto v = ArgTraits<T>::read(value);
    if (!v) {
      return std::unexpected(
          framework::invalid_args_text(key, inv_.command, type_reason(value, ArgTraits<T>::expected)));
    }
    return std::move(*v);
  }
  // The reader refuses a key given twice inside an argument.
  std::optional<std::string> duplicate_error(std::string_view key) const {
    auto it = inv_.duplicate_keys.find(key);
    if (it == inv_.duplicate_keys.end()) return std::nullopt;
    return framework::invalid_args_text(key, inv_.command, "duplicate field `" + it->second + "`");
  }

  framework::App& app_;
  framework::Invocation& inv_;
  std::function<Result()> finish_;
};

}  // namespace sorvane::app
