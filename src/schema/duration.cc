#include "schema/duration.h"

#include <absl/time/time.h>
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nv::schema {

// absl::ParseDuration reads Go's syntax with three differences, settled here
// so that users get Go's answers: it takes "inf", Go does not; it writes the
// micro sign only as "us", Go takes "µs" (U+00B5) and "μs" (U+03BC) too; and
// it holds durations far beyond Go's (int64 nanoseconds), which Go refuses
// as an overflow. A sign is refused as well: no duration here may be
// negative, and one written with "+" is refused alike.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text == "inf") return std::nullopt;
  std::string go(text);
  for (std::string_view micro : {std::string_view("\xC2\xB5s"), std::string_view("\xCE\xBCs")}) {
    for (size_t at = go.find(micro); at != std::string::npos; at = go.find(micro, at)) {
      go.replace(at, micro.size(), "us");
    }
  }
  absl::Duration d;
  if (!absl::ParseDuration(go, &d)) return std::nullopt;
  if (d > absl::Nanoseconds(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return std::chrono::milliseconds(absl::ToInt64Milliseconds(d));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns <= 0) return "0s";
  constexpr int64_t kSec = 1000000000;
  std::string out;
  if (int64_t h = ns / (3600 * kSec); h > 0) out += std::to_string(h) + "h";
  if (int64_t m = ns / (60 * kSec) % 60; m > 0) out += std::to_string(m) + "m";
  int64_t s = ns / kSec % 60, frac = ns % kSec;
  if (s > 0 || frac > 0) {
    out += std::to_string(s);
    if (frac > 0) {
      std::string f = fmt::format("{:09d}", frac);
      f.erase(f.find_last_not_of('0') + 1);
      out += "." + f;
    }
    out += "s";
  }
  return out;
}

}  // namespace nv::schema
