// Where retry pauses, waits and request pacing read the time and sleep: the
// one clock interface of every layer, so that tests give a fake one and a
// provider instance hands its own down to the client and the delete retries.
// SystemClock() is thread-safe; a fake need only be safe for its test's threads.
#pragma once

#include <chrono>
#include <stop_token>

namespace nv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The calendar time, for Retry-After answers that name a date.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  // Sleeps `d`, woken at once by `stop`; false when stopped (also when the
  // stop came before the call).
  virtual bool SleepFor(std::chrono::milliseconds d, const std::stop_token& stop) = 0;
  // A number in [0, 1): the jitter of a backoff pause.
  virtual double Random() = 0;
};

// The steady and system clocks, sleeps on the calling thread, and a random
// generator per thread. It holds nothing that one caller could change for
// another (the generators are each thread's own), so one object serves every
// provider instance of the process and lives as long as the program.
Clock& SystemClock();

}  // namespace nv
