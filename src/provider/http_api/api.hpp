#pragma once
// The HTTP AI APIs a route can go to, their addresses, and the headers every
// cloud request carries.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "pipeline/prompt.hpp"

namespace sorvane::provider::http_api {

enum class Api : std::uint8_t { Cloud, Anthropic, OpenAI, Gemini, OpenRouter };

inline constexpr std::array<Api, 5> kApis{Api::Cloud, Api::Anthropic, Api::OpenAI, Api::Gemini, Api::OpenRouter};

// "cloud", "anthropic", "openai", "gemini", "openrouter"
std::string_view name(Api api);
std::optional<Api> api_from_name(std::string_view s);

// The one model the cloud offers.
inline constexpr std::string_view kCloudModel = "sorvane";

// The vendors' public API origins and the cloud's built-in one.
inline constexpr std::string_view kAnthropicOrigin = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAIOrigin = "https://api.openai.com";
inline constexpr std::string_view kGeminiOrigin = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kOpenRouterOrigin = "https://openrouter.ai";
inline constexpr std::string_view kCloudOrigin = "https://api.sorvane.com";
// The product's web site, named to OpenRouter as the referring app.
inline constexpr std::string_view kProductSite = "https://sorvane.com";

// The path an API's base adds to its origin: "/v1", "/v1beta", "/api/v1".
std::string_view base_path(Api api);
// The base URL with the built-in origin (the cloud's from `cloud_url`); never ends with "/".
std::string base(Api api);

// SORVANE_CLOUD_URL when set and not blank, else the built-in origin; trailing "/" removed.
std::string cloud_url();
// The cloud address as `cloud_url` gives it, when requests may go there:
// https, or http to this computer. Otherwise the reason (a warning is logged once).
std::optional<std::string> cloud_url_refusal();

// The local time zone's IANA name, when the system tells it and it looks like one.
std::optional<std::string> time_zone();
// The name check of `time_zone`: 1 to 64 bytes of letters, digits, "+", "-", "/", "_".
bool valid_time_zone(std::string_view name);
// The zone name from TZ, else the /etc/localtime link, else /etc/timezone (not yet checked).
std::optional<std::string> system_time_zone(const char* tz_env, const std::string& localtime_link,
                                            const std::string& timezone_file);

// The "name=origin" items of a comma-separated list of test origins (the
// test-only SORVANE_TEST_API_ORIGINS), names and origins trimmed and trailing
// "/" removed; items that are malformed or not loopback are skipped with a warning.
std::vector<std::pair<std::string, std::string>> loopback_origins(std::string_view spec);

// Authorization and, when known, X-Time-Zone.
void cloud_headers(net::Request& request, std::string_view token);
// The same and, for a listening session, X-Sorvane-Listen.
void cloud_translation_headers(net::Request& request, std::string_view token, const prompt::TranslateRequest& tr);

}  // namespace sorvane::provider::http_api
