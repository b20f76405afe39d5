#include "cloud/cloud.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "framework/app.hpp"
#include "framework/files.hpp"
#include "framework/paths.hpp"
#include "net/http.hpp"
#include "platform/linux/credentials.hpp"
#include "platform/linux/machine.hpp"
#include "provider/http_api/api.hpp"
#include "provider/http_api/errors.hpp"
#include "shell/tray.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace sorvane::cloud {
namespace {

namespace credentials = platform::linux::credentials;
using nlohmann::json;

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string debug(const CloudError& e) {
  return "CloudError { status: " + std::to_string(e.status) +
         ", kind: " + (e.kind ? "Some(" + debug_string(*e.kind) + ")" : std::string("None")) +
         ", message: " + debug_string(e.message) + " }";
}

std::string_view name(UsedUp used_up) { return used_up == UsedUp::Day ? "Day" : "Month"; }

std::optional<UsedUp> used_up(const CloudError& error) {
  if (error.status != 429 || !error.kind) return std::nullopt;
  if (*error.kind == "daily_limit") return UsedUp::Day;
  if (*error.kind == "monthly_limit") return UsedUp::Month;
  return std::nullopt;
}

TokenStore secret_store_token(std::stop_token stop) {
  return {[stop] { return credentials::get(kTokenEntry, credentials::kReadLimit, stop); },
          [stop] { (void)credentials::remove(kTokenEntry, credentials::kWriteLimit, stop); }};
}

std::expected<json, CloudError> post(std::string_view path, const json& body) {
  return post(path, body, secret_store_token());
}

std::expected<json, CloudError> post(std::string_view path, const json& body, const TokenStore& token,
                                     const PostLimits& limits, std::stop_token stop) {
  const std::optional<std::string> stored = token.get();
  if (!stored || stored->empty()) return std::unexpected(CloudError{401, std::nullopt, "not signed in to Sorvane"});

  net::Options options = net::default_options();
  options.connect_timeout = limits.connect;
  auto client = net::Client::create(options);
  if (!client) throw std::runtime_error("HTTP client");

  net::Request request;
  request.method = "POST";
  request.url = provider::http_api::cloud_url() + std::string(path);
  request.timeout = limits.exchange;
  request.fresh_connection = true;
  provider::http_api::cloud_headers(request, *stored);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);

  auto answer = (*client)->fetch(request, net::kMaxAnswer, stop);
  if (!answer) return std::unexpected(CloudError{0, std::nullopt, "Could not reach Sorvane: " + answer.error().message});

  const std::uint16_t status = answer->status;
  const std::string& text = answer->body;
  if (status == 401) token.remove();
  if (status >= 200 && status <= 299) {
    if (auto value = provider::http_api::parse_json(text)) return std::move(*value);
    return json(nullptr);
  }
  CloudError error{status, provider::http_api::error_type(text), "Sorvane answered " + std::to_string(status)};
  if (auto value = provider::http_api::parse_json(text); value && value->is_object()) {
    const auto e = value->find("error");
    if (e != value->end() && e->is_object()) {
      const auto m = e->find("message");
      if (m != e->end() && m->is_string()) error.message = m->get<std::string>();
    }
  }
  return std::unexpected(std::move(error));
}

std::optional<std::string> machine_hash(std::string_view machine_id) {
  std::string id(text::trim(machine_id));
  for (auto& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (id.empty()) return std::nullopt;
  const std::string input = "sorvane-machine:" + id;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  return text::hex(std::span<const unsigned char>(digest.data(), length));
}

std::optional<std::string> machine_id(const std::vector<std::filesystem::path>& files) {
  const auto id = platform::linux::machine::first_id(files);
  if (!id) return std::nullopt;
  return machine_hash(*id);
}

std::string new_device_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return text::hex(bytes);
}

std::expected<std::string, std::string> device_id(
    const std::expected<std::filesystem::path, std::string>& local_data_dir) {
  if (auto stored = credentials::get(kDeviceIdEntry); stored && stored->size() >= 16) return *stored;
  if (!local_data_dir) return std::unexpected(local_data_dir.error());
  const std::filesystem::path legacy = *local_data_dir / "device-id";
  std::string id;
  // A real id is a line; anything much longer is not one.
  constexpr std::size_t kMaxLegacy = 64 * 1024;
  if (auto content = framework::files::read_head(legacy, kMaxLegacy + 1); content && content->size() <= kMaxLegacy) {
    const std::string_view trimmed = text::trim(*content);
    if (trimmed.size() >= 16) id = trimmed;
  }
  if (id.empty()) id = new_device_id();
  if (auto stored = credentials::set(kDeviceIdEntry, id); !stored) return std::unexpected(stored.error());
  std::error_code ignored;
  std::filesystem::remove(legacy, ignored);
  return id;
}

std::expected<std::string, std::string> device_id(framework::App& app) {
  return device_id(framework::paths::local_data_dir(app.identifier()));
}

void signed_in_or_out(framework::App& app) {
  tray::sync_ai(app);
  try {
    app.emit("ai:keys-changed", nullptr);
  } catch (...) {
  }
}

}  // namespace sorvane::cloud
