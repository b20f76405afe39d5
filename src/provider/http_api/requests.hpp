#pragma once
// The translation requests of the HTTP APIs: thinking settings, bodies, paths
// and headers; and the model-list requests.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "pipeline/prompt.hpp"
#include "provider/http_api/api.hpp"
#include "provider/runners.hpp"

namespace sorvane::provider::http_api {

// The thinking settings of an API in the order they are tried; the last is null.
std::vector<nlohmann::json> thinking_options(Api api);

// The JSON body of a translation (members in byte order of their names).
nlohmann::json request_body(Api api, std::string_view model, std::string_view system, std::string_view user,
                            const nlohmann::json& thinking);

// The path after the base: "/messages", "/responses", "/chat/completions", or
// Gemini's "/models/{model}:streamGenerateContent?alt=sse" with the model as one escaped segment.
std::string request_path(Api api, std::string_view model);

// Percent-encodes everything but letters, digits and "-._~".
std::string escape_segment(std::string_view s);

// Whether a text can go into a header: no CR, LF or NUL.
bool header_safe(std::string_view s);

// The POST of one attempt under `base`; refused with bad_key when the key or
// the listening id cannot go into a header.
std::expected<net::Request, Failure> translation_request(Api api, const std::string& base, const std::string& model,
                                                         const std::string& key, const prompt::TranslateRequest& request,
                                                         const nlohmann::json& thinking);

// The GET that lists an API's models (the cloud: its health request at `cloud`).
net::Request models_request(Api api, const std::string& base, const std::string& cloud, const std::string& key);

// The ids an API's model list keeps, in the answer's order.
std::vector<std::string> model_ids(Api api, const nlohmann::json& answer);
std::vector<std::string> openrouter_text_models(const nlohmann::json& answer);

}  // namespace sorvane::provider::http_api
