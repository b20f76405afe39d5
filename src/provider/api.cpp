#include "provider/api.hpp"

namespace sorvane::provider::http_api {

std::string_view name(Api api) {
  switch (api) {
    case Api::Cloud: return "cloud";
    case Api::Anthropic: return "anthropic";
    case Api::OpenAi: return "openai";
    case Api::Gemini: return "gemini";
    case Api::OpenRouter: return "openrouter";
  }
  return "cloud";
}

std::optional<Api> api_from_name(std::string_view s) {
  for (Api api : {Api::Cloud, Api::Anthropic, Api::OpenAi, Api::Gemini, Api::OpenRouter}) {
    if (name(api) == s) return api;
  }
  return std::nullopt;
}

}  // namespace sorvane::provider::http_api
