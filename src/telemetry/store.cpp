#include "telemetry/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "text/json.hpp"

namespace sorvane::telemetry {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::telemetry"); }

constexpr std::array<std::string_view, 7> kStageNames = {"translate", "onboarding_test", "login", "install_tool",
                                                         "update",    "meeting",         "other"};

OrderedJson opt(std::optional<std::uint64_t> v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// ---------------------------------------------------------------- strict reading

struct Unreadable {};

template <class T>
T unsigned_of(const Json& j) {
  if (!j.is_number_unsigned()) throw Unreadable{};
  const auto v = j.get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) throw Unreadable{};
  return static_cast<T>(v);
}
bool bool_of(const Json& j) {
  if (!j.is_boolean()) throw Unreadable{};
  return j.get<bool>();
}
std::string text_of(const Json& j) {
  if (!j.is_string()) throw Unreadable{};
  return j.get<std::string>();
}
const Json& object_of(const Json& j) {
  if (!j.is_object()) throw Unreadable{};
  return j;
}
const Json& array_of(const Json& j) {
  if (!j.is_array()) throw Unreadable{};
  return j;
}
template <class F>
void field(const Json& o, const char* key, F&& f) {
  if (auto it = o.find(key); it != o.end()) f(*it);
}

std::vector<std::uint64_t> u64_list(const Json& j) {
  std::vector<std::uint64_t> out;
  for (const auto& v : array_of(j)) out.push_back(unsigned_of<std::uint64_t>(v));
  return out;
}

Samples read_samples(const Json& j) {
  Samples s;
  object_of(j);
  field(j, "answers", [&](const Json& v) { s.answers = unsigned_of<std::uint32_t>(v); });
  field(j, "first_token_ms", [&](const Json& v) { s.first_token_ms = u64_list(v); });
  field(j, "total_ms", [&](const Json& v) { s.total_ms = u64_list(v); });
  return s;
}

Day read_day(const Json& j) {
  Day d;
  object_of(j);
  field(j, "date", [&](const Json& v) { d.date = text_of(v); });
  field(j, "translations", [&](const Json& v) { d.translations = unsigned_of<std::uint32_t>(v); });
  field(j, "reviews", [&](const Json& v) { d.reviews = unsigned_of<std::uint32_t>(v); });
  field(j, "readings", [&](const Json& v) { d.readings = unsigned_of<std::uint32_t>(v); });
  field(j, "replies", [&](const Json& v) { d.replies = unsigned_of<std::uint32_t>(v); });
  field(j, "copies", [&](const Json& v) { d.copies = unsigned_of<std::uint32_t>(v); });
  field(j, "errors", [&](const Json& v) { d.errors = unsigned_of<std::uint32_t>(v); });
  field(j, "minutes", [&](const Json& v) {
    for (const auto& m : array_of(v)) d.minutes.insert(unsigned_of<std::uint16_t>(m));
  });
  field(j, "latency", [&](const Json& v) {
    for (const auto& [provider, samples] : object_of(v).items()) d.latency[provider] = read_samples(samples);
  });
  field(j, "unsent", [&](const Json& v) { d.unsent = bool_of(v); });
  return d;
}

OrderedJson samples_json(const Samples& s) {
  OrderedJson o;
  o["answers"] = s.answers;
  o["first_token_ms"] = s.first_token_ms;
  o["total_ms"] = s.total_ms;
  return o;
}

OrderedJson day_json(const Day& d) {
  OrderedJson o;
  o["date"] = d.date;
  o["translations"] = d.translations;
  o["reviews"] = d.reviews;
  o["readings"] = d.readings;
  o["replies"] = d.replies;
  o["copies"] = d.copies;
  o["errors"] = d.errors;
  o["minutes"] = OrderedJson::array();
  for (auto m : d.minutes) o["minutes"].push_back(m);
  o["latency"] = OrderedJson::object();
  for (const auto& [provider, s] : d.latency) o["latency"][provider] = samples_json(s);
  o["unsent"] = d.unsent;
  return o;
}

// Never destroyed: threads the program's end does not wait for, and the pools'
// tasks it awaits after the statics made later than the pools are gone, may
// still count.
std::atomic<std::shared_ptr<Telemetry>>& slot() {
  static auto* s = new std::atomic<std::shared_ptr<Telemetry>>;
  return *s;
}

}  // namespace

std::string_view name(Stage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

std::optional<Stage> stage_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    if (kStageNames[i] == text) return static_cast<Stage>(i);
  }
  return std::nullopt;
}

std::string unknown_stage_text(std::string_view value) {
  std::string expected;
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    if (i != 0) expected += ", ";
    expected += fmt::format("`{}`", kStageNames[i]);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", value, expected);
}

std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, unsigned p) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const std::size_t rank = (n * p + 99) / 100;
  const std::size_t index = rank == 0 ? 0 : std::min(rank - 1, n - 1);
  return values[index];
}

OrderedJson Samples::summary() const {
  OrderedJson o;
  o["answers"] = answers;
  o["ttftP50"] = opt(percentile(first_token_ms, 50));
  o["ttftP95"] = opt(percentile(first_token_ms, 95));
  o["totalP50"] = opt(percentile(total_ms, 50));
  o["totalP95"] = opt(percentile(total_ms, 95));
  return o;
}

OrderedJson Day::event(const std::string& at) const {
  std::vector<std::uint64_t> first, total;
  const std::pair<const std::string, Samples>* best = nullptr;
  for (const auto& entry : latency) {
    first.insert(first.end(), entry.second.first_token_ms.begin(), entry.second.first_token_ms.end());
    total.insert(total.end(), entry.second.total_ms.begin(), entry.second.total_ms.end());
    if (!best || entry.second.answers >= best->second.answers) best = &entry;
  }
  // Events are maps: keys in ascending byte order.
  Json e;
  e["type"] = "active_day";
  e["at"] = at;
  e["day"] = date;
  e["translations"] = translations;
  e["reviews"] = reviews;
  e["readings"] = readings;
  e["replies"] = replies;
  e["copies"] = copies;
  e["activeMinutes"] = minutes.size();
  e["provider"] = best ? Json(best->first) : Json(nullptr);
  auto put = [&e](const char* key, std::optional<std::uint64_t> v) { e[key] = v ? Json(*v) : Json(nullptr); };
  put("ttftP50", percentile(first, 50));
  put("ttftP95", percentile(first, 95));
  put("totalP50", percentile(total, 50));
  put("totalP95", percentile(total, 95));
  e["latency"] = Json::array();
  for (const auto& [provider, s] : latency) {
    Json summary = Json(s.summary());
    summary["provider"] = provider;
    e["latency"].push_back(std::move(summary));
  }
  return OrderedJson(e);
}

std::string write_saved(const Saved& saved) {
  OrderedJson o;
  o["install_id"] = saved.install_id;
  o["install_sent"] = saved.install_sent;
  o["steps"] = saved.steps;
  o["queue"] = OrderedJson::array();
  for (const auto& e : saved.queue) o["queue"].push_back(OrderedJson(e));
  o["day"] = day_json(saved.day);
  return o.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Saved> read_saved(std::string_view text) {
  // Every object's keys, to refuse one given twice.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  text::JsonEvents<Json> events = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    return true;
  };
  auto parsed = text::parse_json<Json>(text, events);
  if (!parsed || duplicate) return std::nullopt;
  try {
    const Json& j = object_of(*parsed);
    Saved s;
    field(j, "install_id", [&](const Json& v) { s.install_id = text_of(v); });
    field(j, "install_sent", [&](const Json& v) { s.install_sent = bool_of(v); });
    field(j, "steps", [&](const Json& v) {
      for (const auto& step : array_of(v)) s.steps.insert(text_of(step));
    });
    field(j, "queue", [&](const Json& v) { s.queue.assign(array_of(v).begin(), array_of(v).end()); });
    field(j, "day", [&](const Json& v) { s.day = read_day(v); });
    return s;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::size_t push_event(std::vector<Json>& queue, Json event) {
  queue.push_back(std::move(event));
  if (queue.size() <= kQueueCap) return 0;
  const std::size_t drop = queue.size() - kQueueCap;
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
  return drop;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Telemetry::Telemetry(std::filesystem::path file, std::string base_url, Saved s, Environment env)
    : saved(std::move(s)), file_(std::move(file)), base_url_(std::move(base_url)), env_(std::move(env)) {}

void Telemetry::save() {
  // write_whole writes the temporary file, fsyncs it and renames it over the file.
  auto written = framework::files::write_whole(file_, write_saved(saved), ".tmp");
  if (!written) log()->warn("could not save the usage numbers: {}", written.error());
}

std::pair<std::string, std::uint16_t> Telemetry::local_now() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(env_.clock.now());
  const std::tm tm = env_.clock.local(t);
  return {fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
          static_cast<std::uint16_t>(tm.tm_hour * 60 + tm.tm_min)};
}

void Telemetry::roll_day() { roll_day(local_now().first); }

void Telemetry::roll_day(const std::string& today) {
  if (today == saved.day.date) return;
  if (!saved.day.minutes.empty() && saved.day.unsent) {
    dropped_front += push_event(saved.queue, Json(saved.day.event(now_iso())));
  }
  saved.day = Day{};
  saved.day.date = today;
}

void Telemetry::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_pending_ = true;
  }
  wake_cv_.notify_all();
}

bool Telemetry::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(wake_mutex_);
  wake_cv_.wait_until(lock, deadline, [this] { return wake_pending_ || shut_down_; });
  const bool woken = wake_pending_;
  wake_pending_ = false;
  return woken;
}

bool Telemetry::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(wake_mutex_);
  return !wake_cv_.wait_for(lock, d, [this] { return shut_down_; });
}

void Telemetry::shut_down() {
  {
    std::lock_guard lock(wake_mutex_);
    shut_down_ = true;
  }
  wake_cv_.notify_all();
}

bool Telemetry::shutting_down() {
  std::lock_guard lock(wake_mutex_);
  return shut_down_;
}

std::shared_ptr<Telemetry> current() { return slot().load(); }

bool publish(std::shared_ptr<Telemetry> telemetry) {
  std::shared_ptr<Telemetry> expected;
  return slot().compare_exchange_strong(expected, std::move(telemetry));
}

}  // namespace sorvane::telemetry
