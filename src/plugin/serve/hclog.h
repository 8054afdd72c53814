// The plug-in server's own records, written the way the host's logging
// library (hclog) writes JSON: one object per line with "@level", "@message",
// "@timestamp" and then the record's pairs in the order given. RecordLog is
// safe to use from several threads; FormatRecord is a pure function.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/log.h"

namespace nv::plugin {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// "trace", "debug", "info", "warn", "error".
std::string_view LevelName(Level level);

struct Field {
  std::string key;
  std::variant<std::string, int64_t> value;
};

// ISO 8601 with microseconds and the zone offset of `utc_offset_seconds`,
// e.g. "2026-12-20T21:40:02.123456+00:00".
std::string FormatTimestamp(std::chrono::system_clock::time_point when, long utc_offset_seconds);

// The local time of `when` formatted as above, with the local zone's offset.
std::string LocalTimestamp(std::chrono::system_clock::time_point when);

// One JSON object and its closing line break. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes, so the line always parses.
std::string FormatRecord(Level level, std::string_view message, std::string_view timestamp,
                         const std::vector<Field>& fields);

// The record level of a logged message's level.
Level LevelOf(nv::LogLevel level);

// A logged message as lines that the host's plug-in client of protocol 5
// reads the level from: the text alone, without a date (the host dates
// every line itself), each line of a text that holds several starting with
// the first one's marker, so that no part of a warning falls to debug.
std::string MarkedLines(std::string_view text);

class RecordLog {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `sink` receives each whole line; it is called under a lock, one line at
  // a time. `clock` is the time source (injectable for tests).
  explicit RecordLog(Sink sink, Clock clock = std::chrono::system_clock::now)
      : sink_(std::move(sink)), clock_(std::move(clock)) {}

  void Write(Level level, std::string_view message, const std::vector<Field>& fields = {});

 private:
  std::mutex mu_;
  Sink sink_;
  Clock clock_;
};

}  // namespace nv::plugin
