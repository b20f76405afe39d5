#pragma once
// The HTTP AI APIs a route can go to.
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane::provider::http_api {

enum class Api : std::uint8_t { Cloud, Anthropic, OpenAi, Gemini, OpenRouter };

// "cloud", "anthropic", "openai", "gemini", "openrouter"
std::string_view name(Api api);
std::optional<Api> api_from_name(std::string_view s);

// The one model the cloud offers.
inline constexpr std::string_view kCloudModel = "sorvane";

}  // namespace sorvane::provider::http_api
