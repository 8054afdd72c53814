#include "util/stop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nv {

bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds duration) {
  if (stop.stop_requested()) return false;
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  // condition_variable_any registers a stop callback that wakes this wait;
  // nothing else notifies it, so it ends at the deadline or at the stop.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

Error InterruptedError(std::string_view what) {
  return Error::Interrupted("interrupted " + std::string(what) +
                            ": the provider was asked to stop");
}

}  // namespace nv
