#include <curl/curl.h>
#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/logging.hpp"
#include "net/http.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "updates/updates.hpp"

namespace sorvane::updates {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::updates"); }

constexpr std::string_view kDefaultEndpoint = "https://updates.sorvane.com/desktop/latest.json";

OrderedJson opt_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

std::string percent_version(std::string_view v) {
  std::string out;
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || u >= 0x80 || c == '+') {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}


bool digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}
int num(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::int64_t now_ms(const Services& s) {
  if (s.now_ms) return s.now_ms();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

OrderedJson Available::to_json() const {
  OrderedJson o;
  o["version"] = version;
  o["notes"] = notes;
  o["date"] = opt_text(date);
  return o;
}

OrderedJson UpdateStatus::to_json() const {
  OrderedJson o;
  o["current"] = current;
  o["configured"] = configured;
  o["store"] = store;
  o["available"] = available ? available->to_json() : OrderedJson(nullptr);
  o["checkedAt"] = checked_at ? OrderedJson(*checked_at) : OrderedJson(nullptr);
  o["error"] = opt_text(error);
  return o;
}

std::optional<Pending> UpdateState::take_pending() {
  std::lock_guard lock(pending_mutex);
  std::optional<Pending> out = std::move(pending);
  pending.reset();
  return out;
}

std::expected<std::string, std::string> parse_url(std::string_view text) {
  CURLU* url = curl_url();
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string s(text);
  const CURLUcode rc = curl_url_set(url, CURLUPART_URL, s.c_str(), 0);
  curl_url_cleanup(url);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return s;
}

std::optional<std::string> endpoint(bool packaged) {
  if (packaged) return std::nullopt;
  std::string value(kDefaultEndpoint);
  if (const char* env = std::getenv("SORVANE_UPDATE_URL"); env && text::is_valid_utf8(env)) value = env;
  const std::string trimmed(text::trim(value));
  if (trimmed.empty()) return std::nullopt;
  auto parsed = parse_url(trimmed);
  if (!parsed) {
    log()->warn("bad update URL {}: {}", nlohmann::json(trimmed).dump(), parsed.error());
    return std::nullopt;
  }
  return *parsed;
}

std::expected<std::string, std::string> format_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  const auto bad = [&] { return std::unexpected(std::string("input contains invalid characters")); };
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2)) {
    return bad();
  }
  const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  const int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::unexpected(std::string("input is out of range"));
  }
  std::size_t i = 19;
  std::string frac;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') frac += s[i++];
    if (frac.empty() || frac.size() > 9) return bad();
  }
  frac.resize(9, '0');
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  std::string offset;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = "+00:00:00";
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2) && s[i + 3] == ':' &&
             digits(s, i + 4, 2)) {
    if (num(s, i + 1, 2) > 23 || num(s, i + 4, 2) > 59) return std::unexpected(std::string("input is out of range"));
    offset = fmt::format("{}{}:{}:00", s[i], s.substr(i + 1, 2), s.substr(i + 4, 2));
  } else {
    return bad();
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", year, month, day, hour, minute, second, frac, offset);
}

std::string fill_placeholders(std::string url, const Services& services) {
  const std::string version = percent_version(services.current_version);
  const std::pair<std::string_view, std::string> table[] = {
      {"current_version", version}, {"target", "linux"}, {"arch", services.arch}, {"bundle_type", services.bundle_kind}};
  for (const auto& [name, value] : table) replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  for (const auto& [name, value] : table) replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  return url;
}

std::expected<std::optional<Pending>, std::string> read_manifest(std::string_view body, const Services& services) {
  auto parsed = text::parse_json<nlohmann::json>(body);
  if (!parsed) return std::unexpected("error decoding response body: " + text::json_error_text(parsed.error()));
  const auto& m = *parsed;
  if (!m.is_object()) return std::unexpected(std::string("invalid type: expected a map for the update response"));
  auto version_it = m.find("version");
  if (version_it == m.end()) version_it = m.find("name");
  if (version_it == m.end()) return std::unexpected(std::string("missing field `version`"));
  if (!version_it->is_string()) return std::unexpected(std::string("invalid type for `version`: expected a string"));
  std::string_view version_text = version_it->get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  auto version = parse_version(version_text);
  if (!version) return std::unexpected(fmt::format("invalid value for `version`: {}", version_text));

  Pending p;
  p.available.version = version->text();
  if (auto it = m.find("notes"); it != m.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("invalid type for `notes`: expected a string"));
    p.available.notes = it->get<std::string>();
  }
  if (auto it = m.find("pub_date"); it != m.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("invalid type for `pub_date`: expected a string"));
    auto date = format_date(it->get<std::string>());
    if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
    p.available.date = *date;
  }
  auto text_field = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("invalid type for `platforms`: expected a map"));
    std::vector<std::string> keys;
    if (services.bundle_kind != "unknown") keys.push_back(fmt::format("linux-{}-{}", services.arch, services.bundle_kind));
    keys.push_back(fmt::format("linux-{}", services.arch));
    const nlohmann::json* entry = nullptr;
    for (const auto& key : keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (!entry) {
      std::string list;
      for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
      return std::unexpected(
          fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
    }
    auto url = entry->is_object() ? text_field(*entry, "url") : std::nullopt;
    auto signature = entry->is_object() ? text_field(*entry, "signature") : std::nullopt;
    if (!url || !signature) return std::unexpected(std::string("invalid platform entry: expected `url` and `signature` texts"));
    p.url = *url;
    p.signature = *signature;
  } else {
    auto url = text_field(m, "url");
    if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    auto signature = text_field(m, "signature");
    if (!signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    p.url = *url;
    p.signature = *signature;
  }
  if (auto parsed_url = parse_url(p.url); !parsed_url) return std::unexpected(parsed_url.error());
  auto current = parse_version(services.current_version);
  if (current && compare(*version, *current) <= 0) return std::optional<Pending>();
  return std::optional<Pending>(std::move(p));
}

UpdateStatus status(UpdateState& state, const Services& services) {
  UpdateStatus s;
  {
    std::lock_guard lock(state.status_mutex);
    s.available = state.available;
    s.checked_at = state.checked_at;
    s.error = state.error;
  }
  const bool packaged = services.packaged ? services.packaged() : false;
  s.current = services.current_version;
  s.configured = endpoint(packaged).has_value();
  s.store = packaged;
  return s;
}

UpdateStatus check(UpdateState& state, const Services& services, std::stop_token stop) {
  const bool packaged = services.packaged ? services.packaged() : false;
  std::expected<std::optional<Pending>, std::string> outcome = std::optional<Pending>();
  if (auto url = endpoint(packaged)) {
    if (!url->starts_with("https:")) {
      outcome = std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    } else if (auto filled = parse_url(fill_placeholders(*url, services)); !filled) {
      outcome = std::unexpected(filled.error());
    } else if (auto client = net::Client::create(net::default_options()); !client) {
      outcome = std::unexpected(client.error());
    } else {
      net::Request request;
      request.url = *filled;
      request.headers = {{"Accept", "application/json"}, {"User-Agent", "sorvane-updater/" + services.current_version}};
      request.timeout = services.timeout;
      request.fresh_connection = true;
      request.max_redirects = kMaxRedirects;
      auto answer = (*client)->fetch(request, kMaxManifest, stop);
      // A check cut short at quit leaves the status as it was.
      if (stop.stop_requested()) return status(state, services);
      if (!answer) {
        outcome = std::unexpected(answer.error().message);
      } else if (answer->status == 204) {
        outcome = std::optional<Pending>();
      } else if (answer->status < 200 || answer->status > 299) {
        outcome = std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
      } else {
        outcome = read_manifest(answer->body, services);
      }
    }
  }
  {
    std::lock_guard lock(state.status_mutex);
    state.checked_at = now_ms(services);
    if (!outcome) {
      log()->warn("update check failed: {}", outcome.error());
      state.error = outcome.error();
    } else {
      state.error.reset();
      state.available = *outcome ? std::optional<Available>((*outcome)->available) : std::nullopt;
    }
  }
  if (outcome) {
    if (*outcome) log()->info("update {} available", (*outcome)->available.version);
    std::lock_guard lock(state.pending_mutex);
    state.pending = std::move(*outcome);
  }
  UpdateStatus s = status(state, services);
  if (services.set_tray) services.set_tray(s.available ? std::optional<std::string>(s.available->version) : std::nullopt);
  if (services.emit_status) services.emit_status(s.to_json());
  return s;
}

bool auto_install_requested() {
  const char* v = std::getenv("SORVANE_TEST_AUTO_INSTALL");
  return v && std::string_view(v) == "1";
}

namespace {

// Waits `d`; false when `stop` was requested first.
bool pause(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void watch(UpdateState& state, const Services& services) {
  state.watcher = std::jthread([&state, services](std::stop_token stop) {
    (void)remove_stale_downloads(download_folder(services));
    if (!pause(stop, services.first_wait)) return;
    for (;;) {
      const OrderedJson settings = services.settings ? services.settings() : OrderedJson::object();
      const bool off = settings.is_object() && settings.contains("autoUpdateCheck") &&
                       settings["autoUpdateCheck"].is_boolean() && !settings["autoUpdateCheck"].get<bool>();
      const bool packaged = services.packaged ? services.packaged() : false;
      if (!off && endpoint(packaged)) {
        const UpdateStatus s = check(state, services, stop);
        if (s.available && auto_install_requested() && !stop.stop_requested()) {
          auto installed = update_install(state, services, [](const InstallEvent&) {}, stop);
          if (!installed) log()->warn("test auto-install failed: {}", installed.error());
        }
      }
      if (!pause(stop, services.period)) return;
    }
  });
}

void stop_watch(UpdateState& state) {
  if (!state.watcher.joinable()) return;
  state.watcher.request_stop();
  state.watcher.join();
}

}  // namespace sorvane::updates
