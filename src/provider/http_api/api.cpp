#include "provider/http_api/api.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::provider::http_api {

std::string_view name(Api api) {
  switch (api) {
    case Api::Cloud: return "cloud";
    case Api::Anthropic: return "anthropic";
    case Api::OpenAI: return "openai";
    case Api::Gemini: return "gemini";
    case Api::OpenRouter: return "openrouter";
  }
  return "cloud";
}

std::optional<Api> api_from_name(std::string_view s) {
  for (Api api : kApis) {
    if (name(api) == s) return api;
  }
  return std::nullopt;
}

std::string_view base_path(Api api) {
  switch (api) {
    case Api::Gemini: return "/v1beta";
    case Api::OpenRouter: return "/api/v1";
    default: return "/v1";
  }
}

std::string base(Api api) {
  switch (api) {
    case Api::Cloud: return cloud_url() + "/v1";
    case Api::Anthropic: return std::string(kAnthropicOrigin) + "/v1";
    case Api::OpenAI: return std::string(kOpenAIOrigin) + "/v1";
    case Api::Gemini: return std::string(kGeminiOrigin) + "/v1beta";
    case Api::OpenRouter: return std::string(kOpenRouterOrigin) + "/api/v1";
  }
  return {};
}

std::string cloud_url() {
  std::string value(kCloudOrigin);
  if (const char* env = std::getenv("SORVANE_CLOUD_URL")) {
    std::string_view v(env);
    if (text::is_valid_utf8(v) && !text::trim(v).empty()) value = std::string(v);
  }
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

std::optional<std::string> cloud_url_refusal() {
  const std::string url = cloud_url() + "/";
  auto ok = net::check_url(url);
  if (ok) return std::nullopt;
  std::string reason = "The cloud address " + cloud_url() + " cannot be used: " + ok.error();
  static std::once_flag warned;
  std::call_once(warned, [&] { framework::logging::logger("sorvane_lib::provider::http_api")->warn("{}", reason); });
  return reason;
}

bool valid_time_zone(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> system_time_zone(const char* tz_env, const std::string& localtime_link,
                                            const std::string& timezone_file) {
  auto after_zoneinfo = [](std::string_view path) -> std::string {
    const auto at = path.find("zoneinfo/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 9));
  };
  if (tz_env && *tz_env) {
    std::string_view tz(tz_env);
    if (tz.front() == ':') tz.remove_prefix(1);
    return after_zoneinfo(tz);
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink(localtime_link, ec);
  if (!ec && target.string().find("zoneinfo/") != std::string::npos) return after_zoneinfo(target.string());
  // The file's first line.
  auto content = framework::files::read_all(timezone_file);
  if (!content || content->empty()) return std::nullopt;
  return content->substr(0, content->find('\n'));
}

std::optional<std::string> time_zone() {
  auto zone = system_time_zone(std::getenv("TZ"), "/etc/localtime", "/etc/timezone");
  if (!zone) return std::nullopt;
  std::string trimmed(text::trim(*zone));
  if (!valid_time_zone(trimmed)) return std::nullopt;
  return trimmed;
}

void cloud_headers(net::Request& request, std::string_view token) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (auto zone = time_zone()) request.headers.emplace_back("X-Time-Zone", *zone);
}

void cloud_translation_headers(net::Request& request, std::string_view token, const prompt::TranslateRequest& tr) {
  cloud_headers(request, token);
  if (tr.listen) request.headers.emplace_back("X-Sorvane-Listen", *tr.listen);
}

}  // namespace sorvane::provider::http_api

namespace sorvane::provider::http_api {

std::vector<std::pair<std::string, std::string>> loopback_origins(std::string_view spec) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    const auto eq = item.find('=');
    std::string origin(eq == std::string_view::npos ? std::string_view{} : text::trim(item.substr(eq + 1)));
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    if (origin.empty() || !net::is_loopback_url(origin + "/")) {
      framework::logging::logger("sorvane_lib::provider::http_api")
          ->warn("ignoring the API origin override \"{}\": only loopback origins are taken", item);
      continue;
    }
    out.emplace_back(std::string(text::trim(item.substr(0, eq))), std::move(origin));
  }
  return out;
}

}  // namespace sorvane::provider::http_api
