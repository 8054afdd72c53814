// Where the client's retry pauses and its request pacing read the time and
// wait; tests give them a fake one. The system clock is thread-safe; a fake
// need only be safe for the threads of its test.
#pragma once

#include <chrono>
#include <stop_token>

namespace nv::nvclient {

class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The calendar time, for Retry-After answers that name a date.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  // Sleeps `d`, woken at once by `stop`; false when stopped (also when the
  // stop came before the call).
  virtual bool SleepFor(std::chrono::milliseconds d, const std::stop_token& stop) = 0;
  // A number in [0, 1): the jitter of a backoff pause.
  virtual double Random() = 0;
};

// The steady and system clocks, sleeps on the calling thread, and a
// per-thread random generator. Lives as long as the program.
RetryClock& SystemRetryClock();

}  // namespace nv::nvclient
