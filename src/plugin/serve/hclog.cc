/*
 * Turns log messages into the lines the host reads, in one of two forms. RecordLog::Write stamps a
 * message with its clock and hands one JSON line to its sink, while MarkedLines keeps plain text
 * and repeats the level marker on each line. The formatting functions share no state, so the mutex
 * in Write has only the clock and sink calls to order.
 */
#include "plugin/serve/hclog.h"

#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "util/local_time.h"
#include "util/utf8.h"

namespace nv::plugin {
namespace {

// The text is made valid UTF-8 first, one U+FFFD per bad byte as hclog's
// own encoder writes it, so the JSON writer never meets a byte it refuses.
std::string JsonString(std::string_view s) {
  return nlohmann::json(nv::ValidUtf8(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators, so a record still carries a level.
  return "info";
}

Level LevelOf(nv::LogLevel level) {
  switch (level) {
    case nv::LogLevel::kTrace:
      return Level::kTrace;
    case nv::LogLevel::kDebug:
      return Level::kDebug;
    case nv::LogLevel::kInfo:
      return Level::kInfo;
    case nv::LogLevel::kWarn:
      return Level::kWarn;
    case nv::LogLevel::kError:
      return Level::kError;
  }
  return Level::kDebug;
}

std::string MarkedLines(std::string_view text) {
  // Taken before the loop below cuts the front off text.
  const std::string_view marker = nv::MarkerOf(text);
  std::string out;
  out.reserve(text.size() + 1);
  // With the marker [WARN], "[WARN] a\r\nb" becomes "[WARN] a\n[WARN] b\n". The end is tested
  // after writing, so an empty text still gives one line break.
  for (bool first = true;; first = false) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first && !marker.empty()) {
      out.append(marker);
      out.push_back(' ');
    }
    out.append(line);
    out.push_back('\n');
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point when, long utc_offset_seconds) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  auto since = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  // The cast rounds toward zero: -0.25 s gives secs 0 and micros -250000, which become -1 and
  // 750000.
  if (micros < 0) {  // before 1970: borrow a second
    secs -= seconds(1);
    micros += 1000000;
  }
  // Adding the offset first makes the UTC conversion yield the zone's wall-clock fields.
  std::time_t shifted = static_cast<std::time_t>(secs.count() + utc_offset_seconds);
  const std::tm tm = nv::ToUtcTime(shifted);
  // The sign is split off so that the divisions work on a magnitude: -12600 prints as -03:30.
  long off = utc_offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, sign,
                     off / 3600, (off % 3600) / 60);
}

std::string LocalTimestamp(std::chrono::system_clock::time_point when) {
  // The offset is looked up for the given moment, not for now, so daylight saving time matches it.
  return FormatTimestamp(
      when, nv::ToLocalTime(std::chrono::system_clock::to_time_t(when)).utc_offset_seconds);
}

std::string FormatRecord(Level level, std::string_view message, std::string_view timestamp,
                         const std::vector<Field>& fields) {
  // Joined by hand because a default nlohmann::json object would sort the keys and lose the
  // caller's order.
  std::string line = "{\"@level\":";
  line += JsonString(LevelName(level));
  line += ",\"@message\":";
  line += JsonString(message);
  line += ",\"@timestamp\":";
  line += JsonString(timestamp);
  for (const Field& f : fields) {
    line += ',';
    line += JsonString(f.key);
    line += ':';
    if (const auto* s = std::get_if<std::string>(&f.value)) {
      line += JsonString(*s);
    } else {
      line += std::to_string(std::get<int64_t>(f.value));
    }
  }
  line += "}\n";
  return line;
}

void RecordLog::Write(Level level, std::string_view message, const std::vector<Field>& fields) {
  // The clock is read under the lock too, so lines leave in the order of their readings. The sink
  // must not call Write on this log, which would deadlock.
  std::lock_guard<std::mutex> lock(mu_);
  sink_(FormatRecord(level, message, LocalTimestamp(clock_()), fields));
}

}  // namespace nv::plugin
