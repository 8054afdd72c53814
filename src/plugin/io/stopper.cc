#include "plugin/io/stopper.h"

#include <algorithm>

// What every system shares of the stopper; the pipe (or socket pair) and the
// waits are in stopper_posix.cc and stopper_win.cc.

namespace nv::plugin {

int Stopper::WaitMilliseconds(std::chrono::milliseconds timeout,
                              std::chrono::steady_clock::time_point deadline) {
  if (timeout.count() < 0) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace nv::plugin
