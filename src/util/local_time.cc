#include "util/local_time.h"

namespace nv {

#ifdef _WIN32

// The C runtime has localtime_s, and no tm_gmtoff: the offset is the local
// broken-down time read back as UTC, less the instant itself.
LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_s(&out.tm, &t) != 0) {
    ::gmtime_s(&out.tm, &t);
    return out;
  }
  std::tm copy = out.tm;
  const std::time_t as_utc = ::_mkgmtime(&copy);
  if (as_utc != -1) out.utc_offset_seconds = static_cast<long>(as_utc - t);
  return out;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

#else

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_r(&t, &out.tm) == nullptr) {
    ::gmtime_r(&t, &out.tm);
    return out;
  }
  out.utc_offset_seconds = out.tm.tm_gmtoff;
  return out;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

#endif

}  // namespace nv
