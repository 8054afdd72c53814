// The retry helper: runs a step at once and again after pauses of 0.5, 1, 2,
// 4 and 8 seconds and then 10 seconds each, while the step reports a
// retryable error; it ends on success, on an error marked final, or when the
// timeout has passed, and then returns the error of the step's last attempt.
// Retry itself is thread-safe; the clock must be safe for the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "util/clock.h"
#include "util/error.h"

namespace nv::schema {

// What one attempt of a step reports.
class RetryResult {
 public:
  static RetryResult Done() { return RetryResult(nv::Error(), false); }
  // Try again after the next pause (while the timeout allows).
  static RetryResult Retryable(nv::Error error) { return RetryResult(std::move(error), true); }
  // Stop now and return this error.
  static RetryResult Final(nv::Error error) { return RetryResult(std::move(error), false); }

  const nv::Error& error() const { return error_; }
  bool retryable() const { return retryable_ && !error_.ok(); }

 private:
  RetryResult(nv::Error error, bool retryable) : error_(std::move(error)), retryable_(retryable) {}
  nv::Error error_;
  bool retryable_;
};

// The pause before attempt number `attempt` + 1 (attempt counts from 1):
// 500 ms, 1 s, 2 s, 4 s, 8 s, then 10 s.
std::chrono::milliseconds RetryPause(int attempt);

// Runs `step` until it succeeds, fails finally, or `timeout` has passed. A
// pause that would end after the deadline is shortened to end at it, and one
// last attempt runs then. Returns success or the last attempt's error.
// A stop ends a pending pause at once (and no attempt starts once stopped):
// the result is then an interrupted error that quotes the last attempt's. An
// interrupted error of the step itself is final.
nv::Error Retry(std::chrono::milliseconds timeout, const std::function<RetryResult()>& step,
                nv::Clock& clock = nv::SystemClock(), const std::stop_token& stop = {});

}  // namespace nv::schema
