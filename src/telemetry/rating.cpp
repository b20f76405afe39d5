#include "telemetry/rating.hpp"

#include <limits>

#include "framework/logging.hpp"

namespace sorvane::rating {
namespace {

std::optional<std::uint32_t> read_times(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return std::nullopt;
  if (v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}
std::optional<std::int64_t> read_ms(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<Asked> read_asked(const nlohmann::json& value) {
  Asked a;
  std::optional<std::uint32_t> times = 0;
  std::optional<std::int64_t> last = 0;
  std::optional<bool> done = false;
  auto read_done = [](const nlohmann::json& v) { return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt; };
  if (value.is_object()) {
    // The settings store keeps one value per key, so a key given twice never reaches here.
    if (auto it = value.find("times"); it != value.end()) times = read_times(*it);
    if (auto it = value.find("lastMs"); it != value.end()) last = read_ms(*it);
    if (auto it = value.find("done"); it != value.end()) done = read_done(*it);
  } else if (value.is_array()) {
    if (value.size() > 3) return std::nullopt;
    if (value.size() > 0) times = read_times(value[0]);
    if (value.size() > 1) last = read_ms(value[1]);
    if (value.size() > 2) done = read_done(value[2]);
  } else {
    return std::nullopt;
  }
  if (!times || !last || !done) return std::nullopt;
  a.times = *times;
  a.last_ms = *last;
  a.done = *done;
  return a;
}

bool due(bool packaged, const nlohmann::json& settings, const std::expected<history::Usage, std::string>& usage,
         std::int64_t now_ms) {
  if (!packaged) return false;
  Asked asked;
  if (settings.is_object()) {
    if (auto it = settings.find("storeRating"); it != settings.end()) asked = read_asked(*it).value_or(Asked{});
  }
  if (!usage) {
    framework::logging::logger("sorvane_lib::rating")->warn("could not read how much the app was used: {}",
                                                              usage.error());
    return false;
  }
  constexpr std::int64_t kWeek = 604'800'000;
  constexpr std::int64_t kMonth = 2'592'000'000;
  return !asked.done && asked.times < 2 && usage->first && usage->count >= 15 && now_ms - *usage->first >= kWeek &&
         (asked.times == 0 || now_ms - asked.last_ms >= kMonth);
}

std::expected<void, std::string> rating_open(lang::Lang language, const Opener& open) {
  return open(kReviewUri, language);
}

}  // namespace sorvane::rating
