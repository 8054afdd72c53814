// A retry clock for tests: sleeping only moves its time forward and records
// the pause, so retry schedules are checked without waiting. One per test;
// not thread-safe.
#pragma once

#include <chrono>
#include <vector>

#include "schema/retry.h"

namespace nv::testsupport {

class FakeRetryClock final : public schema::RetryClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace nv::testsupport
