// The pacing of one provider instance's requests: a token bucket that lets
// `rate` requests a second through, shared by every operation running at the
// same time. Thread-safe; the clock must be safe for the calling threads.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>

#include "util/clock.h"

namespace nv::nvclient {

class TokenBucket {
 public:
  // REQUIRES: rate > 0, burst >= 1. `clock` must outlive the bucket. The
  // bucket starts full.
  TokenBucket(double rate, double burst, nv::Clock& clock);

  // Takes one token, waiting until there is one. Waiters are served in the
  // order they came. Returns false, at once, when `stop` is requested
  // meanwhile; the token is then left for others.
  bool Acquire(const std::stop_token& stop);

  double rate() const { return rate_; }

 private:
  const double rate_;
  const double burst_;
  nv::Clock& clock_;
  std::mutex mu_;
  double tokens_;  // below zero: tokens promised to waiters
  std::chrono::steady_clock::time_point last_;
};

}  // namespace nv::nvclient
