/*
 * Decides whether a failed attempt may be repeated and how long to wait first. IsRetryable weighs
 * the method against the attempt's outcome. RetryPause takes the wait that ParseRetryAfter reads
 * from the answer, falls back to BackoffPause when there is none, and caps either. Dates go
 * through ParseHttpDate, built from small helpers that each read one piece of text at a shared
 * position and move it on only when the piece matched. WithAttempts then words the final error.
 * Nothing is kept between calls: the time and the random number come in as arguments.
 */
#include "nvclient/retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace nv::nvclient {
namespace {

bool IsThrottledOrUnavailable(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Parses exactly `n` digits at `*pos` (advancing it); false otherwise.
bool Digits(std::string_view s, size_t* pos, size_t n, int* out) {
  if (*pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

// Near the end of the text substr returns fewer characters, which then compare unequal. *pos must
// not be past the end, where substr throws; the helpers keep to this by advancing only over text
// they matched.
bool Literal(std::string_view s, size_t* pos, std::string_view lit) {
  if (s.substr(*pos, lit.size()) != lit) return false;
  *pos += lit.size();
  return true;
}

// A month's three-letter name (exact case, as HTTP dates write it), 1..12.
bool Month(std::string_view s, size_t* pos, unsigned* out) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (*pos + 3 > s.size()) return false;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (s.substr(*pos, 3) == kMonths[i]) {
      *pos += 3;
      *out = i + 1;
      return true;
    }
  }
  return false;
}

// "08:49:37"
bool TimeOfDay(std::string_view s, size_t* pos, int* h, int* m, int* sec) {
  // A second of 60 is let through for leap seconds; ParseHttpDate then counts it as the first
  // second of the next minute.
  return Digits(s, pos, 2, h) && Literal(s, pos, ":") && Digits(s, pos, 2, m) &&
         Literal(s, pos, ":") && Digits(s, pos, 2, sec) && *h <= 23 && *m <= 59 && *sec <= 60;
}

// Skips the day name and what follows it: ", " for the IMF and RFC 850
// forms, " " for asctime. Returns which form it was ('i', 'r' or 'a').
char DayName(std::string_view s, size_t* pos) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu",
                                                             "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {
      "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (std::string_view d : kLong) {
    size_t p = *pos;
    if (Literal(s, &p, d) && Literal(s, &p, ", ")) {
      *pos = p;
      return 'r';
    }
  }
  for (std::string_view d : kShort) {
    // Works on a copy of the position, so a name with the wrong separator leaves *pos alone. "Sun"
    // also matches the start of "Sunday", but the "d" after it fits neither separator.
    size_t p = *pos;
    if (!Literal(s, &p, d)) continue;
    if (Literal(s, &p, ", ")) {
      *pos = p;
      return 'i';
    }
    if (Literal(s, &p, " ")) {
      *pos = p;
      return 'a';
    }
  }
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Seconds, not the system clock's own unit: a date centuries ahead would
// not fit in that.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view s) {
  size_t pos = 0;
  // The day name only selects the form; it is not compared with the date. An unknown one gives 0,
  // which enters no branch and leaves ok false.
  const char form = DayName(s, &pos);
  int day = 0;
  unsigned month = 0;
  int year = 0;
  int h = 0;
  int m = 0;
  int sec = 0;
  bool ok = false;
  if (form == 'i') {  // "Sun, 06 Nov 1994 08:49:37 GMT"
    ok = Digits(s, &pos, 2, &day) && Literal(s, &pos, " ") && Month(s, &pos, &month) &&
         Literal(s, &pos, " ") && Digits(s, &pos, 4, &year) && Literal(s, &pos, " ") &&
         TimeOfDay(s, &pos, &h, &m, &sec) && Literal(s, &pos, " GMT");
  } else if (form == 'r') {  // "Sunday, 06-Nov-94 08:49:37 GMT"
    ok = Digits(s, &pos, 2, &day) && Literal(s, &pos, "-") && Month(s, &pos, &month) &&
         Literal(s, &pos, "-") && Digits(s, &pos, 2, &year) && Literal(s, &pos, " ") &&
         TimeOfDay(s, &pos, &h, &m, &sec) && Literal(s, &pos, " GMT");
    // Two-digit years: those that look more than 50 years ahead are of the
    // past century (RFC 9110, 5.6.7); this reading takes 70..99 as 19xx.
    year += year >= 70 ? 1900 : 2000;
  } else if (form == 'a') {  // "Sun Nov  6 08:49:37 1994"
    ok = Month(s, &pos, &month) && Literal(s, &pos, " ");
    // asctime pads a one-digit day with a space: after "Nov " a further space means one digit
    // follows ("Nov  6"), otherwise two are read ("Nov 16").
    if (ok && pos < s.size() && s[pos] == ' ') {
      ++pos;
      ok = Digits(s, &pos, 1, &day);
    } else {
      ok = ok && Digits(s, &pos, 2, &day);
    }
    ok = ok && Literal(s, &pos, " ") && TimeOfDay(s, &pos, &h, &m, &sec) && Literal(s, &pos, " ") &&
         Digits(s, &pos, 4, &year);
  }
  // Text left over after a complete date makes the whole value invalid.
  if (!ok || pos != s.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // The digits alone would allow day 0 or 31 Feb; the calendar check turns these away before
  // sys_days converts them.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) +
         std::chrono::seconds(sec);
}

bool IsRetryable(std::string_view method, const AttemptOutcome& outcome) {
  // Comes before the method rules, so an attempt cut short by a stop is not repeated, whatever its
  // method.
  if (outcome.interrupted) return false;
  if (method == "POST") {
    return outcome.status == 429 ||
           (outcome.status == 0 && outcome.failure == TransportFailure::kRefused);
  }
  if (method != "GET" && method != "PATCH" && method != "DELETE") return false;
  if (outcome.status != 0) return IsThrottledOrUnavailable(outcome.status);
  // No status and no transport failure means there is nothing to retry for.
  return outcome.failure != TransportFailure::kNone;
}

// With the default 500 ms base and 30 s cap, retry 4 has a ceiling of 500 * 8 = 4000 ms; retry 7
// would reach 32000 and is held to 30000. A random of 0.5 halves these. A retry below 1 counts as
// the first.
std::chrono::milliseconds BackoffPause(const RetrySettings& settings, int retry, double random) {
  const double base = static_cast<double>(settings.base_pause.count());
  const double cap = static_cast<double>(settings.max_pause.count());
  // 2^(retry-1), but no further than the cap needs (and no overflow).
  const double ceiling = std::min(cap, base * std::exp2(std::clamp(retry - 1, 0, 62)));
  const double share = std::clamp(random, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<int64_t>(ceiling * share));
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // Anything over a day is as good as "a very long time": the caller caps it.
    int64_t seconds = 0;
    for (char c : value) {
      // Capping at each digit keeps a long number from overflowing: "99999" becomes 86400, and
      // further digits leave it there.
      seconds = std::min<int64_t>(seconds * 10 + (c - '0'), 86400);
    }
    return std::chrono::seconds(seconds);
  }
  std::optional<std::chrono::sys_seconds> at = ParseHttpDate(value);
  if (!at) return std::nullopt;
  // Both in milliseconds of the Unix epoch; a four-digit year fits.
  const int64_t at_ms = at->time_since_epoch().count() * 1000;
  const int64_t now_ms =
      std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  // Zero is an answer too: it means retry at once, whereas nullopt makes RetryPause use the
  // backoff.
  if (at_ms <= now_ms) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min<int64_t>(at_ms - now_ms, int64_t{86400} * 1000));
}

std::chrono::milliseconds RetryPause(const RetrySettings& settings, int retry, double random,
                                     std::string_view retry_after,
                                     std::chrono::system_clock::time_point now) {
  std::optional<std::chrono::milliseconds> asked = ParseRetryAfter(retry_after, now);
  // A usable Retry-After replaces the backoff even when it is shorter, and gets no jitter. "120"
  // asks for 120 s, which the default cap cuts to 30 s.
  std::chrono::milliseconds pause = asked ? *asked : BackoffPause(settings, retry, random);
  return std::min(pause, settings.max_pause);
}

nv::Error WithAttempts(const nv::Error& error, int attempts) {
  if (error.ok()) return error;
  std::string text = fmt::format("{} (after {} attempts)", error.message(), attempts);
  nv::Error out;
  // The text is set when an error is made, so a new one of the same kind is built; callers that
  // test the kind would otherwise take a different path. The object ids are put back at the end.
  if (error.IsRequestError()) {
    out = nv::Error::Request(error.http_status(), error.status_text(), error.api_message(),
                             std::move(text));
  } else if (error.IsInterrupted()) {
    out = nv::Error::Interrupted(std::move(text));
  } else if (error.IsOutcomeUnknown()) {
    out = nv::Error::OutcomeUnknown(std::move(text));
  } else {
    out = nv::Error::Failure(std::move(text));
  }
  return std::move(out).WithObjectIds(error.object_ids());
}

}  // namespace nv::nvclient
