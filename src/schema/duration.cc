#include "schema/duration.h"

#include <absl/time/time.h>

#include <cstdint>
#include <limits>
#include <string>

namespace schema {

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

}  // namespace schema
