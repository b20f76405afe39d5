#include "cloud/account.hpp"

#include <thread>

#include "accounts/login.hpp"
#include "cloud/cloud.hpp"
#include "framework/app.hpp"
#include "net/http.hpp"
#include "pipeline/chat_apps.hpp"
#include "platform/linux/credentials.hpp"
#include "provider/http_api/api.hpp"
#include "shell/settings.hpp"
#include "text/case.hpp"
#include "text/json.hpp"

namespace sorvane::cloud {
namespace {

namespace credentials = platform::linux::credentials;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::shared_ptr<net::Client> client(const Limits& limits) {
  net::Options options = net::default_options();
  options.connect_timeout = limits.connect;
  auto c = net::Client::create(options);
  if (!c) throw std::runtime_error("HTTP client");
  return *c;
}

net::Request request(std::string method, std::string_view path, const Limits& limits) {
  net::Request r;
  r.method = std::move(method);
  r.url = provider::http_api::cloud_url() + std::string(path);
  r.timeout = limits.exchange;
  r.fresh_connection = true;
  return r;
}

void time_zone_header(net::Request& r) {
  if (auto zone = provider::http_api::time_zone()) r.headers.emplace_back("X-Time-Zone", *zone);
}

void json_body(net::Request& r, const nlohmann::ordered_json& body) {
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool error_status(std::uint16_t status) { return status >= 400 && status <= 599; }

// How the client words an answer with an error status.
std::string status_description(std::uint16_t status) { return "HTTP status " + std::to_string(status); }

std::expected<Json, std::string> read_json(const std::string& body) {
  auto value = text::parse_json<Json>(body);
  if (!value) return std::unexpected("error decoding response body: " + text::json_error_text(value.error()));
  return std::move(*value);
}

std::string host_of(const std::string& url) {
  auto parts = net::url_parts(url);
  return parts ? parts->host : std::string();
}

}  // namespace

std::expected<Started, std::string> read_started(std::string_view body) {
  auto value = text::parse_json<Json>(body);
  if (!value) return std::unexpected("error decoding response body: " + text::json_error_text(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("error decoding response body: expected an object"));
  Started s;
  for (auto [name, field] : {std::pair{"id", &s.id}, std::pair{"secret", &s.secret}, std::pair{"url", &s.url}}) {
    auto it = value->find(name);
    if (it == value->end()) return std::unexpected("error decoding response body: missing field `" + std::string(name) + "`");
    if (!it->is_string()) {
      return std::unexpected("error decoding response body: invalid type for `" + std::string(name) +
                             "`, expected a string");
    }
    *field = it->get<std::string>();
  }
  return s;
}

bool allowed_sign_in_address(const std::string& url, const std::string& cloud_url) {
  auto parts = net::url_parts(url);
  if (!parts || parts->user || parts->host.empty()) return false;
  if (parts->scheme != "https" && !(parts->scheme == "http" && net::is_loopback_url(url))) return false;
  const std::string host = text::lower(parts->host);
  if (host == text::lower(host_of(cloud_url))) return true;
  if (parts->scheme != "https") return false;
  const std::string site = text::lower(host_of(std::string(provider::http_api::kProductSite)));
  if (host == site) return true;
  // A subdomain: one or more whole labels of letters, digits and '-' before ".site".
  if (host.size() <= site.size() + 1 || !host.ends_with("." + site)) return false;
  const std::string_view labels = std::string_view(host).substr(0, host.size() - site.size() - 1);
  char before = '.';
  for (char c : labels) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!letter && !(c == '.' && before != '.')) return false;
    before = c;
  }
  return before != '.';
}

std::string sign_in_address(std::string url, const std::optional<std::string>& via) {
  if (via && *via == "google") {
    if (auto at = url.find("/login?"); at != std::string::npos) url.replace(at, 7, "/auth/google?");
  }
  return url;
}

std::expected<void, std::string> open_window(const std::string& url, lang::Lang language) {
  return chat_apps::open_uri(url, language);
}

std::expected<void, std::string> cloud_login(CloudLogin& login, lang::Lang language,
                                             const std::optional<std::string>& via, const LoginHooks& hooks,
                                             const Limits& limits) {
  std::uint64_t generation;
  {
    std::lock_guard lock(login.mutex);
    generation = ++login.counter;
  }
  auto http = client(limits);

  auto device = hooks.device_id();
  if (!device) return std::unexpected(device.error());
  nlohmann::ordered_json start_body;
  start_body["device"] = *device;
  start_body["lang"] = language == lang::Lang::Ja ? "ja" : "vi";
  auto machine = hooks.machine_id ? hooks.machine_id() : std::nullopt;
  start_body["machine"] = machine ? nlohmann::ordered_json(*machine) : nlohmann::ordered_json(nullptr);

  auto start = request("POST", "/v1/login/start", limits);
  time_zone_header(start);
  json_body(start, start_body);
  auto answer = http->fetch(start);
  if (!answer) return std::unexpected("Could not reach Sorvane: " + answer.error().message);
  if (error_status(answer->status)) return std::unexpected("Could not reach Sorvane: " + status_description(answer->status));
  auto started = read_started(answer->body);
  if (!started) return std::unexpected(started.error());

  // The address comes from the network: only the service's own pages are opened.
  const std::string address = sign_in_address(started->url, via);
  if (!allowed_sign_in_address(address, provider::http_api::cloud_url())) {
    return std::unexpected(std::string("The sign-in address is not one of Sorvane's"));
  }
  if (auto opened = hooks.open(address); !opened) return std::unexpected(opened.error());

  nlohmann::ordered_json poll_body;
  poll_body["id"] = started->id;
  poll_body["secret"] = started->secret;
  const auto began = Clock::now();
  std::string token;
  for (;;) {
    std::this_thread::sleep_for(limits.pass);
    {
      std::lock_guard lock(login.mutex);
      if (login.counter != generation) return std::unexpected(std::string("cancelled"));
    }
    if (Clock::now() - began > limits.limit) {
      return std::unexpected(std::string("The sign-in was not finished in 15 minutes"));
    }
    auto poll = request("POST", "/v1/login/poll", limits);
    time_zone_header(poll);
    json_body(poll, poll_body);
    auto polled = http->fetch(poll);
    if (!polled) continue;
    if (polled->status == 404) return std::unexpected(std::string("The sign-in expired"));
    auto value = text::parse_json<Json>(polled->body);
    if (!value || !value->is_object()) continue;
    auto status = value->find("status");
    auto got = value->find("token");
    if (status != value->end() && status->is_string() && *status == "done" && got != value->end() &&
        got->is_string()) {
      token = got->get<std::string>();
      break;
    }
  }
  if (auto stored = hooks.store_token(token); !stored) return std::unexpected(stored.error());
  if (hooks.signed_in) hooks.signed_in();
  return {};
}

std::expected<void, std::string> cloud_login(framework::App& app, settings::SettingsStore& store, CloudLogin& login,
                                             const std::optional<std::string>& via) {
  const lang::Lang language = store.language();
  LoginHooks hooks;
  hooks.device_id = [&app] { return device_id(app); };
  hooks.machine_id = [] { return machine_id(); };
  hooks.open = [language](const std::string& url) { return open_window(url, language); };
  hooks.store_token = [](const std::string& token) { return credentials::set(kTokenEntry, token); };
  hooks.signed_in = [&app] {
    signed_in_or_out(app);
    accounts::bring_main_forward(app);
  };
  return cloud_login(login, language, via, hooks);
}

void cloud_login_cancel(CloudLogin& login) {
  std::lock_guard lock(login.mutex);
  ++login.counter;
}

AccountHooks account_hooks(framework::App& app) {
  AccountHooks hooks;
  hooks.token = [] {
    auto t = credentials::get(kTokenEntry);
    return t && !t->empty() ? t : std::nullopt;
  };
  hooks.remove_token = [] { return credentials::remove(kTokenEntry); };
  hooks.changed = [&app] { signed_in_or_out(app); };
  return hooks;
}

std::expected<void, std::string> cloud_logout(const AccountHooks& hooks, const Limits& limits) {
  if (auto token = hooks.token()) {
    auto r = request("POST", "/v1/logout", limits);
    provider::http_api::cloud_headers(r, *token);
    (void)client(limits)->fetch(r);
  }
  if (auto removed = hooks.remove_token(); !removed) return removed;
  if (hooks.changed) hooks.changed();
  return {};
}

std::expected<Json, std::string> cloud_me(const AccountHooks& hooks, const Limits& limits) {
  auto token = hooks.token();
  if (!token) return Json(nullptr);
  auto r = request("GET", "/v1/me", limits);
  provider::http_api::cloud_headers(r, *token);
  auto answer = client(limits)->fetch(r);
  if (!answer) return std::unexpected("Could not reach Sorvane: " + answer.error().message);
  if (answer->status == 401) {
    (void)hooks.remove_token();
    if (hooks.changed) hooks.changed();
    return Json(nullptr);
  }
  if (error_status(answer->status)) return std::unexpected(status_description(answer->status));
  return read_json(answer->body);
}

std::expected<Json, std::string> cloud_plan(const Limits& limits) {
  auto answer = client(limits)->fetch(request("GET", "/v1/plan", limits));
  if (!answer) return std::unexpected("Could not reach Sorvane: " + answer.error().message);
  if (error_status(answer->status)) return std::unexpected("Could not reach Sorvane: " + status_description(answer->status));
  return read_json(answer->body);
}

}  // namespace sorvane::cloud
