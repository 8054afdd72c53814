// Retrying API requests that the API or the way to it turned away: which
// answers are worth another attempt, how long to pause before it
// (exponential backoff with full jitter, or what the answer's Retry-After
// asks, at most 30 s), and the error that tells how many attempts were made.
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "nvclient/http.h"
#include "util/error.h"

namespace nv::nvclient {

inline constexpr std::chrono::milliseconds kRetryBasePause{500};
inline constexpr std::chrono::milliseconds kMaxRetryPause{std::chrono::seconds(30)};
// The most retries the max_retries setting allows.
inline constexpr int kMaxRetriesLimit = 50;

struct RetrySettings {
  int max_retries = 0;  // 0: every request is sent once, as it always was
  std::chrono::milliseconds base_pause = kRetryBasePause;
  std::chrono::milliseconds max_pause = kMaxRetryPause;
};

// What one attempt of a request came to.
struct AttemptOutcome {
  int status = 0;  // the HTTP status; 0 when no answer came
  TransportFailure failure = TransportFailure::kNone;
  bool interrupted = false;  // cut short by a stop
};

// True when an attempt of `method` that came to `outcome` should be sent
// again. GET, PATCH and DELETE are retried on 429, 502, 503 and 504 and on a
// connection refused or reset. A POST makes an object, so it is retried only
// when the API cannot have acted on it: a 429, or a connection refused
// before anything was sent; never after a 5xx, a timeout or a lost answer
// by this rule alone (a create may still go out again after a 502, 503,
// 504 or cut connection once its look-up finds nothing: Request::unsure).
bool IsRetryable(std::string_view method, const AttemptOutcome& outcome);

// The pause before retry number `retry` (counting from 1): a uniform random
// share `random` (in [0, 1)) of min(max_pause, base_pause * 2^(retry-1)).
std::chrono::milliseconds BackoffPause(const RetrySettings& settings, int retry, double random);

// The pause that a Retry-After value asks for: delta seconds ("120") or an
// HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", also in the obsolete RFC 850
// and asctime forms), taken against `now`; a date in the past is zero.
// nullopt when the value is neither.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", or the obsolete RFC 850
// and asctime forms) in seconds of the Unix epoch; nullopt for anything else.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view value);

// The pause before retry number `retry`: the Retry-After's, when the answer
// had a usable one, else the backoff; at most settings.max_pause.
std::chrono::milliseconds RetryPause(const RetrySettings& settings, int retry, double random,
                                     std::string_view retry_after,
                                     std::chrono::system_clock::time_point now);

// `error` with "(after N attempts)" added to its text; its kind, status and
// object ids kept.
nv::Error WithAttempts(const nv::Error& error, int attempts);

}  // namespace nv::nvclient
