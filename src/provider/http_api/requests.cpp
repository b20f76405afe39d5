#include "provider/http_api/requests.hpp"

#include <array>

#include "text/case.hpp"

namespace sorvane::provider::http_api {

using Json = nlohmann::json;

std::vector<Json> thinking_options(Api api) {
  switch (api) {
    case Api::Cloud: return {nullptr};
    case Api::Anthropic:
      return {Json{{"thinking", {{"type", "disabled"}}}, {"output_config", {{"effort", "low"}}}},
              Json{{"thinking", {{"type", "between_tools"}}}, {"output_config", {{"effort", "low"}}}},
              Json{{"output_config", {{"effort", "low"}}}}, nullptr};
    case Api::OpenAI:
      return {Json{{"effort", "none"}}, Json{{"effort", "minimal"}}, Json{{"effort", "low"}}, nullptr};
    case Api::Gemini:
      return {Json{{"thinkingLevel", "minimal"}}, Json{{"thinkingBudget", 0}}, Json{{"thinkingLevel", "low"}}, nullptr};
    case Api::OpenRouter:
      return {Json{{"enabled", false}}, Json{{"effort", "minimal"}}, Json{{"effort", "low"}}, nullptr};
  }
  return {nullptr};
}

Json request_body(Api api, std::string_view model, std::string_view system, std::string_view user,
                  const Json& thinking) {
  const Json cached_system = Json::array(
      {Json{{"cache_control", {{"type", "ephemeral"}}}, {"text", system}, {"type", "text"}}});
  Json body = Json::object();
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic:
      body["max_tokens"] = 4000;
      body["messages"] = Json::array({Json{{"content", user}, {"role", "user"}}});
      body["model"] = model;
      body["stream"] = true;
      body["system"] = cached_system;
      if (thinking.is_object()) {
        for (const auto& [k, v] : thinking.items()) body[k] = v;
      }
      break;
    case Api::OpenAI:
      body["input"] = Json::array({Json{{"content", user}, {"role", "user"}}});
      body["instructions"] = system;
      body["max_output_tokens"] = 4000;
      body["model"] = model;
      if (!thinking.is_null()) body["reasoning"] = thinking;
      body["store"] = false;
      body["stream"] = true;
      break;
    case Api::Gemini: {
      body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", user}}})}, {"role", "user"}}});
      Json config{{"maxOutputTokens", 4000}};
      if (!thinking.is_null()) config["thinkingConfig"] = thinking;
      body["generationConfig"] = std::move(config);
      body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system}}})}};
      break;
    }
    case Api::OpenRouter: {
      const bool anthropic = model.starts_with("anthropic/");
      body["max_tokens"] = 4000;
      body["messages"] = Json::array({Json{{"content", anthropic ? cached_system : Json(system)}, {"role", "system"}},
                                      Json{{"content", user}, {"role", "user"}}});
      body["model"] = model;
      if (!thinking.is_null()) body["reasoning"] = thinking;
      body["stream"] = true;
      body["usage"] = Json{{"include", true}};
      break;
    }
  }
  return body;
}

std::string escape_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string request_path(Api api, std::string_view model) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return "/messages";
    case Api::OpenAI: return "/responses";
    case Api::Gemini: return "/models/" + escape_segment(model) + ":streamGenerateContent?alt=sse";
    case Api::OpenRouter: return "/chat/completions";
  }
  return {};
}

bool header_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

namespace {

void key_headers(net::Request& r, Api api, const std::string& key) {
  switch (api) {
    case Api::Cloud: break;
    case Api::Anthropic:
      r.headers.emplace_back("x-api-key", key);
      r.headers.emplace_back("anthropic-version", "2023-06-01");
      break;
    case Api::OpenAI:
    case Api::OpenRouter: r.headers.emplace_back("Authorization", "Bearer " + key); break;
    case Api::Gemini: r.headers.emplace_back("x-goog-api-key", key); break;
  }
}

}  // namespace

std::expected<net::Request, Failure> translation_request(Api api, const std::string& base, const std::string& model,
                                                         const std::string& key, const prompt::TranslateRequest& request,
                                                         const Json& thinking) {
  if (!header_safe(key) || (api == Api::Cloud && request.listen && !header_safe(*request.listen))) {
    return std::unexpected(Failure{claude_cli::ErrorKind::BadKey,
                                   "The key of " + std::string(name(api)) +
                                       " holds a line break or a NUL character; store it again"});
  }
  net::Request r;
  r.method = "POST";
  r.url = base + request_path(api, model);
  r.headers.emplace_back("Content-Type", "application/json");
  if (api == Api::Cloud) cloud_translation_headers(r, key, request);
  else key_headers(r, api, key);
  if (api == Api::OpenRouter) {
    r.headers.emplace_back("HTTP-Referer", std::string(kProductSite));
    r.headers.emplace_back("X-Title", "Sorvane");
  }
  r.body = request_body(api, model, prompt::system_prompt(), prompt::user_message(request), thinking)
               .dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

net::Request models_request(Api api, const std::string& base, const std::string& cloud, const std::string& key) {
  net::Request r;
  switch (api) {
    case Api::Cloud:
      r.url = cloud + "/health";
      cloud_headers(r, key);
      return r;
    case Api::Anthropic: r.url = base + "/models?limit=100"; break;
    case Api::OpenAI:
    case Api::OpenRouter: r.url = base + "/models"; break;
    case Api::Gemini: r.url = base + "/models?pageSize=200"; break;
  }
  key_headers(r, api, key);
  return r;
}

namespace {

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

bool contains_any(std::string_view id, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (id.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> ids_of(const Json& answer, std::string_view array, std::string_view field) {
  std::vector<std::string> out;
  const Json* list = member(answer, array);
  if (!list || !list->is_array()) return out;
  for (const auto& entry : *list) {
    const Json* id = member(entry, field);
    if (id && id->is_string()) out.push_back(id->get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> openrouter_text_models(const Json& answer) {
  std::vector<std::string> out;
  const Json* list = member(answer, "data");
  if (!list || !list->is_array()) return out;
  for (const auto& entry : *list) {
    const Json* arch = member(entry, "architecture");
    const Json* in = arch ? member(*arch, "input_modalities") : nullptr;
    const Json* outm = arch ? member(*arch, "output_modalities") : nullptr;
    if (!in || !in->is_array() || !outm || !outm->is_array()) continue;
    bool text_in = false;
    for (const auto& m : *in) text_in = text_in || (m.is_string() && m.get_ref<const std::string&>() == "text");
    if (!text_in) continue;
    if (outm->size() != 1 || !(*outm)[0].is_string() || (*outm)[0].get_ref<const std::string&>() != "text") continue;
    const Json* id = member(entry, "id");
    if (!id || !id->is_string()) continue;
    const auto& s = id->get_ref<const std::string&>();
    if (s.find('/') == std::string::npos || s.starts_with('~') || s.starts_with("openrouter/") ||
        s.ends_with(":batch") || text::lower(s).find("guard") != std::string::npos) {
      continue;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> model_ids(Api api, const Json& answer) {
  std::vector<std::string> out;
  switch (api) {
    case Api::Cloud: out.emplace_back(kCloudModel); break;
    case Api::Anthropic:
      for (auto& id : ids_of(answer, "data", "id")) {
        if (id.starts_with("claude-")) out.push_back(std::move(id));
      }
      break;
    case Api::OpenAI:
      for (auto& id : ids_of(answer, "data", "id")) {
        if (id.starts_with("gpt-") && !contains_any(id, {"audio", "realtime", "image", "transcribe", "tts"})) {
          out.push_back(std::move(id));
        }
      }
      break;
    case Api::Gemini: {
      const Json* list = member(answer, "models");
      if (!list || !list->is_array()) break;
      for (const auto& entry : *list) {
        const Json* methods = member(entry, "supportedGenerationMethods");
        bool generates = false;
        if (methods && methods->is_array()) {
          for (const auto& m : *methods) {
            generates = generates || (m.is_string() && m.get_ref<const std::string&>() == "generateContent");
          }
        }
        const Json* n = member(entry, "name");
        if (!generates || !n || !n->is_string()) continue;
        std::string id = n->get<std::string>();
        while (id.starts_with("models/")) id.erase(0, 7);
        if (id.starts_with("gemini-") && !contains_any(id, {"image", "tts", "embedding", "transcribe", "computer-use",
                                                            "robotics", "customtools", "banana"})) {
          out.push_back(std::move(id));
        }
      }
      break;
    }
    case Api::OpenRouter: out = openrouter_text_models(answer); break;
  }
  return out;
}

}  // namespace sorvane::provider::http_api
