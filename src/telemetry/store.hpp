#pragma once
// The usage store: one install id, the queue of events waiting to be sent,
// the onboarding steps already reported and the summary of the current local
// day, kept in memory behind one lock and mirrored whole to "telemetry.json"
// after every change.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::telemetry {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kQueueCap = 300;
inline constexpr std::size_t kSampleCap = 500;
inline constexpr std::uint32_t kErrorsPerDay = 50;

// Where an error happened; its JSON form is the name.
enum class Stage : std::uint8_t { Translate, OnboardingTest, Login, InstallTool, Update, Meeting, Other };
std::string_view name(Stage stage);
// Exactly one of the seven names, case-sensitive.
std::optional<Stage> stage_from_name(std::string_view name);
// The bridge's refusal of any other text.
std::string unknown_stage_text(std::string_view value);

struct Samples {
  std::uint32_t answers = 0;
  std::vector<std::uint64_t> first_token_ms;
  std::vector<std::uint64_t> total_ms;
  bool operator==(const Samples&) const = default;
  // {"answers", "ttftP50", "ttftP95", "totalP50", "totalP95"}
  OrderedJson summary() const;
};

struct Day {
  std::string date;  // "%Y-%m-%d", local
  std::uint32_t translations = 0, reviews = 0, readings = 0, replies = 0, copies = 0, errors = 0;
  std::set<std::uint16_t> minutes;            // hour * 60 + minute
  std::map<std::string, Samples> latency;     // by provider
  bool unsent = false;
  bool operator==(const Day&) const = default;
  // The "active_day" event of this day; `at` is its creation time as now_iso writes it.
  OrderedJson event(const std::string& at) const;
};

struct Saved {
  std::string install_id;
  bool install_sent = false;
  std::set<std::string> steps;
  std::vector<Json> queue;
  Day day;
  bool operator==(const Saved&) const = default;
};

// The file's compact form: keys in declared order, queued events with sorted keys.
std::string write_saved(const Saved& saved);
// Strict reading: a key given twice, a wrong type or range, or malformed JSON is unreadable.
std::optional<Saved> read_saved(std::string_view text);

// Nearest-rank percentile p (0..100); absent for no values.
std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, unsigned p);

// Appends under the queue rule: at most 300, the oldest dropped; gives how many were dropped.
std::size_t push_event(std::vector<Json>& queue, Json event);

// The clocks the store reads; tests inject fixed ones.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Local calendar time of a moment.
  std::function<std::tm(std::time_t)> local = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  };
};

// UTC as 2026-01-31T08:05:09Z.
std::string iso_utc(std::chrono::system_clock::time_point t);

// What the store needs from the rest of the program.
struct Environment {
  // Whether the user allows usage numbers (only the boolean false in "telemetry" says no).
  std::function<bool()> enabled = [] { return true; };
  Clock clock;
};

// The process-wide usage record.
class Telemetry {
 public:
  Telemetry(std::filesystem::path file, std::string base_url, Saved saved, Environment env);

  const std::filesystem::path& file() const { return file_; }
  const std::string& base_url() const { return base_url_; }
  bool enabled() const { return env_.enabled ? env_.enabled() : true; }
  const Clock& clock() const { return env_.clock; }
  std::string now_iso() const { return iso_utc(env_.clock.now()); }

  // The saved content and its lock; everything that reads or changes it holds the lock.
  std::mutex mutex;
  Saved saved;

  // Writes `saved` whole (the caller holds the lock); failures are logged.
  void save();
  // Starts a new day when the local date changed, queueing the old day's summary when due.
  void roll_day();
  void roll_day(const std::string& today);
  // Local date text and minute of the day, now.
  std::pair<std::string, std::uint16_t> local_now() const;

  // The one-slot wake-up of the sender.
  void wake();
  // Waits until `deadline` or a pending wake-up (which it consumes); true when woken.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Sleeps for `d`, ignoring wake-ups; false when shut down meanwhile.
  bool pause(std::chrono::milliseconds d);
  // Ends every wait at once and for good (tests).
  void shut_down();
  bool shutting_down();

  // Events dropped from the front of the queue by the queue rule since the counter was last reset.
  std::size_t dropped_front = 0;

 private:
  std::filesystem::path file_;
  std::string base_url_;
  Environment env_;
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_pending_ = false;
  bool shut_down_ = false;
};

// The published state; empty until `start` (or `publish`) ran.
std::shared_ptr<Telemetry> current();
// Sets the state once; false when one was already set.
bool publish(std::shared_ptr<Telemetry> telemetry);

}  // namespace sorvane::telemetry
