#include "nvclient/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace nv::nvclient {

TokenBucket::TokenBucket(double rate, double burst, nv::Clock& clock)
    : rate_(rate), burst_(burst), clock_(clock), tokens_(burst), last_(clock.Now()) {}

bool TokenBucket::Acquire(const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  std::chrono::nanoseconds wait{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = clock_.Now();
    if (now > last_) {
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
      last_ = now;
    }
    // Taking a token that is not there yet promises it to this caller: the
    // next one waits for the token after it, so callers go in turn.
    tokens_ -= 1;
    if (tokens_ < 0) {
      wait = std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(-tokens_ / rate_ * 1e9)));
    }
  }
  if (wait.count() == 0) return true;
  if (clock_.SleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait), stop)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  tokens_ += 1;  // not taken after all
  return false;
}

}  // namespace nv::nvclient
