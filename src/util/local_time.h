// The broken-down local time of an instant, thread-safe, with its offset
// from UTC, and the broken-down UTC time: the one place that knows how each system's C library
// offers it.
#pragma once

#include <ctime>

namespace nv {

struct LocalTime {
  std::tm tm{};
  long utc_offset_seconds = 0;  // east of UTC is positive
};

// The local time at `t`. Should the C library fail (a time beyond its
// range), the result is UTC with an offset of 0.
LocalTime ToLocalTime(std::time_t t);

// The broken-down UTC time at `t` (all zero beyond the C library's range).
std::tm ToUtcTime(std::time_t t);

}  // namespace nv
