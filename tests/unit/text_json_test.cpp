#include "text/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/bridge.hpp"
#include "slowdown.hpp"

using sorvane::text::JsonError;
using sorvane::text::parse_json;

namespace {

// n arrays or objects nested inside one another around a number.
std::string nested(size_t n, bool objects = false) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (size_t i = 0; i < n; ++i) s += objects ? "}" : "]";
  return s;
}

}  // namespace

TEST(JsonRead, NestingIsBoundedWithoutBuildingTheDeepPart) {
  struct Case {
    std::string text;
    std::optional<JsonError> error;
  };
  const std::vector<Case> cases = {
      {nested(64), std::nullopt},
      {nested(64, true), std::nullopt},
      {"{\"a\":[" + nested(62, true) + ",2]}", std::nullopt},
      {nested(65), JsonError::TooDeep},
      {nested(65, true), JsonError::TooDeep},
      // Deep in one member only, after a shallow one.
      {"{\"ok\":1,\"deep\":" + nested(100) + "}", JsonError::TooDeep},
      {nested(100'000), JsonError::TooDeep},
      {nested(100'000, true), JsonError::TooDeep},
      // Unclosed deep text: too deep is said first, nothing is built.
      {std::string(1'000'000, '['), JsonError::TooDeep},
      {"{\"a\":", JsonError::Malformed},
      {"{\"a\":\"\xff\"}", JsonError::Malformed},
      {"", JsonError::Malformed},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto plain = parse_json<nlohmann::json>(c.text);
    auto ordered = parse_json<nlohmann::ordered_json>(c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, sorvane::testing::scaled(std::chrono::seconds(5))) << c.text.substr(0, 40);
    if (c.error) {
      ASSERT_FALSE(plain) << c.text.substr(0, 40);
      EXPECT_EQ(plain.error(), *c.error) << c.text.substr(0, 40);
      ASSERT_FALSE(ordered);
      EXPECT_EQ(ordered.error(), *c.error);
    } else {
      ASSERT_TRUE(plain) << c.text.substr(0, 40);
      EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
      EXPECT_TRUE(ordered);
    }
  }
  EXPECT_EQ(sorvane::text::json_error_text(JsonError::TooDeep), "nested deeper than 64 levels");
}

TEST(JsonRead, BridgeMessagesDeeperThanTheLimitAreRefusedWithAClearText) {
  std::map<std::string, std::string, std::less<>> duplicates;
  const std::string deep = R"({"cmd":"settings_set","args":{"value":)" + nested(100'000) + "}}";
  auto refused = sorvane::framework::parse_message(deep, duplicates);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid message: nested deeper than 64 levels");
  // The envelope takes two levels: a value of 62 fits, and keys given twice are still found.
  const std::string fits = R"({"cmd":"x","args":{"value":)" + nested(62) + R"(,"o":{"k":1,"k":2}}})";
  auto accepted = sorvane::framework::parse_message(fits, duplicates);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(duplicates.at("o"), "k");
  EXPECT_EQ(sorvane::framework::parse_message("[1]", duplicates).error(), "invalid message: not a JSON object");
}
