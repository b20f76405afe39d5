#pragma once
// Date-time texts at the fixed offset UTC+7, as used in file names.
#include <cstdint>
#include <string>

namespace sorvane::dates {

// "YYYY-MM-DD HH:MM" of `ms` milliseconds since the Unix epoch, at UTC+7
// (no daylight saving, no time-zone database).
std::string date(std::int64_t ms);

}  // namespace sorvane::dates
