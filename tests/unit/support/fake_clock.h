// A clock for retry pauses and request pacing in tests: sleeping only moves
// its time forward and records the pause, so schedules are checked without
// waiting; the calendar time is fixed, and the jitter comes from a script. Guarded by a mutex, so
// several threads of one test may share it.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "util/clock.h"

namespace nv::testsupport {

class FakeClock final : public nv::Clock {
 public:
  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  std::chrono::system_clock::time_point WallNow() override { return wall; }
  bool SleepFor(std::chrono::milliseconds d, const std::stop_token& stop) override {
    if (stop.stop_requested() || refuse_sleep) return false;
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(d);
    if (advance) now_ += d;
    return true;
  }
  // The scripted values in turn, then 0.5 for ever.
  double Random() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (randoms.empty()) return 0.5;
    double r = randoms.front();
    randoms.pop_front();
    return r;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

  std::chrono::system_clock::time_point wall =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 21) + std::chrono::hours(5);
  std::deque<double> randoms;
  bool refuse_sleep = false;  // every sleep acts as if a stop came
  bool advance = true;        // false: sleeps are recorded, time stands still

 private:
  mutable std::mutex mu_;
  const std::chrono::steady_clock::time_point start_{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point now_{start_};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace nv::testsupport
