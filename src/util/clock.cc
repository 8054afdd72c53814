/*
 * Implements the clock interface on the standard library's clocks and the stoppable sleep from
 * util/stop.h, and hands out one shared instance that is built on first use.
 */
#include "util/clock.h"

#include <random>

#include "util/stop.h"

namespace nv {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
  bool SleepFor(std::chrono::milliseconds d, const std::stop_token& stop) override {
    return nv::SleepFor(stop, d);
  }
  double Random() override {
    // Seeded once per thread, at its first call; later calls continue the sequence without a lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace nv
