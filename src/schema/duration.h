// Durations as the host's users write them (Go's duration syntax), for the
// `timeouts` block and the provider's own duration settings. Pure function;
// thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nv::schema {

// Parses a duration as the host's users write them: a sequence of decimal
// numbers with optional fraction and a unit each ("ns", "us", "µs", "ms",
// "s", "m", "h"), like "90s", "3m", "1h30m", "1.5h"; or "0". Negative
// durations and anything else are rejected with nullopt.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

// A duration in the host's short form, which ParseDuration reads back:
// "10m", "1h30m", "90s", "1.5s"; "0s" for zero and negative durations.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace nv::schema
