/*
 * Calls a step in a loop and sleeps between attempts on the caller's clock. The deadline is fixed
 * once, before the first attempt, so time spent inside the step counts against the timeout too.
 */
#include "schema/retry.h"

#include "util/stop.h"

namespace nv::schema {

std::chrono::milliseconds RetryPause(int attempt) {
  static constexpr std::chrono::milliseconds kPauses[] = {
      std::chrono::milliseconds(500), std::chrono::seconds(1), std::chrono::seconds(2),
      std::chrono::seconds(4), std::chrono::seconds(8)};
  if (attempt >= 1 && attempt <= 5) return kPauses[attempt - 1];
  return std::chrono::seconds(10);
}

nv::Error Retry(std::chrono::milliseconds timeout, const std::function<RetryResult()>& step,
                nv::Clock& clock, const std::stop_token& stop) {
  const auto deadline = clock.Now() + timeout;
  if (stop.stop_requested()) return nv::InterruptedError("before the first attempt");
  for (int attempt = 1;; ++attempt) {
    RetryResult r = step();
    // retryable() is false for a success as well, so this line ends both outcomes.
    if (!r.retryable() || r.error().IsInterrupted()) return r.error();
    const auto now = clock.Now();
    if (now >= deadline) return r.error();
    auto pause = RetryPause(attempt);
    // Rounding up avoids a zero pause: 0.4 ms left becomes 1 ms, where truncation would retry
    // without waiting until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pause > left) pause = left;
    if (!clock.SleepFor(pause, stop)) {
      return nv::InterruptedError(
          "while waiting to try again (last attempt: " + r.error().message() + ")");
    }
  }
}

}  // namespace nv::schema
