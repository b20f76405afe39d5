#pragma once
// What the parts of a meeting (meeting.cpp, listener.cpp, session.cpp,
// sentences.cpp) share among themselves; other subsystems use meeting.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "meetings/lines.hpp"

namespace sorvane::meeting {

// Takes the whole seconds out of the listened time, leaving the fraction.
std::uint64_t take_whole_seconds(Clock::Duration& listened);

}  // namespace sorvane::meeting
