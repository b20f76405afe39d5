#include "telemetry/sender.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "net/shared.hpp"
#include "net/status.hpp"
#include "provider/http_api/api.hpp"
#include "text/utf8.hpp"

namespace sorvane::telemetry {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::telemetry"); }

constexpr std::size_t kBatch = 99;

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}


// One field of os-release: the first line "KEY=..." decides; quotes and blanks trimmed.
std::optional<std::string> release_field(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view v = text::trim(line.substr(key.size() + 1));
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      if (v.empty()) return std::nullopt;
      return std::string(v);
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return std::nullopt;
}

// Slashes become spaces; only ASCII letters, digits, space, '-', '.', '_' stay; runs of blanks become one.
std::string clean(std::string_view s) {
  std::string kept;
  for (char c : s) {
    if (c == '/') c = ' ';
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == ' ' || c == '-' || c == '.' || c == '_')) kept += c;
  }
  std::string out;
  std::size_t i = 0;
  while (i < kept.size()) {
    while (i < kept.size() && kept[i] == ' ') ++i;
    std::size_t j = i;
    while (j < kept.size() && kept[j] != ' ') ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(kept, i, j - i);
    }
    i = j;
  }
  return out;
}

std::string cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

nlohmann::ordered_json AppInfo::to_json() const {
  nlohmann::ordered_json o;
  o["app"] = app;
  o["channel"] = channel;
  o["os"] = os;
  o["claude"] = claude ? nlohmann::ordered_json(*claude) : nlohmann::ordered_json(nullptr);
  o["codex"] = codex ? nlohmann::ordered_json(*codex) : nlohmann::ordered_json(nullptr);
  return o;
}

std::string base_url() {
  if (const char* env = std::getenv("SORVANE_TELEMETRY_URL")) {
    std::string_view v(env);
    if (text::is_valid_utf8(v) && !text::trim(v).empty()) return std::string(v);
  }
  return provider::http_api::cloud_url() + "/v1/telemetry";
}

std::string channel(const std::string& display_name) {
  return display_name.ends_with("Staging") ? "staging" : "stable";
}

std::string os_version(const std::vector<std::filesystem::path>& os_release, std::optional<std::string> session) {
  std::string text;
  for (const auto& path : os_release) {
    if (auto read = framework::files::read_all(path)) {
      text = std::move(*read);
      break;
    }
  }
  const auto name = release_field(text, "NAME");
  const auto version = release_field(text, "VERSION_ID");
  std::string system = !name ? "Linux" : version ? *name + " " + *version : *name;
  const std::string cleaned_session = clean(session && text::is_valid_utf8(*session) ? *session : "");
  const std::string suffix = " (" + (cleaned_session.empty() ? "unknown" : cut(cleaned_session, 12)) + ")";
  const std::string cleaned_system = clean(system);
  return (cleaned_system.empty() ? "Linux" : cut(cleaned_system, 40 - suffix.size())) + suffix;
}

std::string os_version(const Services& services) {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return os_version(services.os_release, session ? std::optional<std::string>(session) : std::nullopt);
}

AppInfo app_info(const Services& services) {
  ToolVersions versions;
  if (services.tool_versions) versions = services.tool_versions({});
  return AppInfo{services.app_version, channel(services.display_name), os_version(services), versions.claude,
                 versions.codex};
}

void with_account(net::Request& request, const std::optional<std::string>& token) {
  if (!token || token->empty()) return;
  if (!net::check_url(request.url)) {
    static std::once_flag warned;
    std::call_once(warned, [] {
      log()->warn("the telemetry address is neither https nor on this computer; requests go without the account");
    });
    return;
  }
  request.headers.emplace_back("Authorization", "Bearer " + *token);
}

std::expected<net::Client::Answer, net::TransportError> post(const std::string& url, const Json& body,
                                                             const std::optional<std::string>& token,
                                                             std::chrono::milliseconds timeout,
                                                             std::stop_token stop) {
  auto client = net::shared_client();
  if (!client) return std::unexpected(net::TransportError{"the HTTP client could not be built", false});
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout = timeout;
  with_account(request, token);
  return client->fetch(request, 1u << 20, std::move(stop));
}

std::expected<std::shared_ptr<Telemetry>, std::string> load(const std::filesystem::path& data_dir,
                                                            const Services& services, std::string base) {
  if (auto made = framework::files::private_dir(data_dir); !made) return std::unexpected(made.error());
  const auto file = data_dir / "telemetry.json";
  Saved saved;
  if (auto text = framework::files::read_all(file)) {
    if (auto read = read_saved(*text)) saved = std::move(*read);
  }
  if (saved.install_id.empty()) saved.install_id = new_uuid();
  auto t = std::make_shared<Telemetry>(file, std::move(base), std::move(saved), services.env);
  std::lock_guard lock(t->mutex);
  t->save();
  return t;
}

namespace {

// The running sender, awaited by `finish`. Never destroyed: a process that
// ends without `finish` leaves the thread to the end rather than joining it
// while the rest of the program is torn down.
struct Running {
  std::mutex mutex;
  std::jthread thread;
};
Running& running() {
  static auto* r = new Running;
  return *r;
}

}  // namespace

std::expected<void, std::string> start(const std::filesystem::path& data_dir, Services services) {
  auto t = load(data_dir, services, base_url());
  if (!t) return std::unexpected(t.error());
  if (!publish(*t)) return {};
  auto& r = running();
  std::lock_guard lock(r.mutex);
  r.thread = std::jthread(
      [t = *t, services = std::move(services)](std::stop_token stop) { run_sender(*t, services, std::move(stop)); });
  return {};
}

void finish() {
  std::jthread thread;
  {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    thread = std::move(r.thread);
  }
  if (!thread.joinable()) return;
  thread.request_stop();
  thread.join();
}

void send(Telemetry& t, const Services& services, std::stop_token stop) {
  const std::string os = os_version(services);
  Json envelope;
  std::size_t taken = 0;
  // The day as it was sent: counts added during the request keep it unsent.
  std::optional<Day> day_sent;
  {
    std::lock_guard lock(t.mutex);
    if (!t.enabled()) {
      const bool had_events = !t.saved.queue.empty();
      if (had_events || t.saved.day != Day{}) {
        t.saved.queue.clear();
        t.saved.day = Day{};
        t.save();
      }
      return;
    }
    t.roll_day();
    Json batch = Json::array();
    if (!t.saved.install_sent) {
      nlohmann::ordered_json install;
      install["at"] = t.now_iso();
      install["type"] = "install";
      batch.push_back(Json(install));
    }
    for (const auto& e : t.saved.queue) {
      if (batch.size() >= kBatch) break;
      batch.push_back(e);
      ++taken;
    }
    if (t.saved.day.unsent && !t.saved.day.minutes.empty()) {
      batch.push_back(Json(t.saved.day.event(t.now_iso())));
      day_sent = t.saved.day;
    }
    if (batch.empty()) return;
    // The envelope's keys are in ascending order, as a map writes them.
    envelope["app"] = services.app_version;
    envelope["channel"] = channel(services.display_name);
    envelope["events"] = std::move(batch);
    envelope["installId"] = t.saved.install_id;
    envelope["os"] = os;
    t.dropped_front = 0;
  }
  const std::optional<std::string> token = services.token ? services.token(stop) : std::nullopt;
  if (stop.stop_requested()) return;
  auto answer = post(t.base_url() + "/events", envelope, token, services.post_timeout, stop);
  if (!answer) {
    log()->info("usage numbers not sent: {}", answer.error().message);
    return;
  }
  if (answer->status == 400) {
    log()->warn("the usage numbers were refused by the server");
  } else if (answer->status < 200 || answer->status > 299) {
    log()->info("usage numbers not sent: HTTP {}", net::status_text(answer->status));
    return;
  }
  std::lock_guard lock(t.mutex);
  t.saved.install_sent = true;
  // Events the queue rule dropped from the front meanwhile were among those sent.
  const std::size_t already_gone = std::min(t.dropped_front, taken);
  const std::size_t remove = std::min(taken - already_gone, t.saved.queue.size());
  t.saved.queue.erase(t.saved.queue.begin(), t.saved.queue.begin() + static_cast<std::ptrdiff_t>(remove));
  if (day_sent && *day_sent == t.saved.day) t.saved.day.unsent = false;
  t.save();
}

void run_sender(Telemetry& t, const Services& services, std::stop_token stop) {
  // A stop ends every wait of the store for good.
  std::stop_callback end(stop, [&t] { t.shut_down(); });
  if (services.tool_versions) services.tool_versions(stop);
  // A wake-up raised during the first wait stays pending for the wait after the first pass.
  if (!t.pause(services.first_wait)) return;
  while (!t.shutting_down()) {
    send(t, services, stop);
    if (t.wait_until(std::chrono::steady_clock::now() + services.period) && !t.pause(services.after_wake)) return;
  }
}

}  // namespace sorvane::telemetry
