// A one-shot "stop" that threads can test, wait for, or wait for beside a
// descriptor of their own (the accept loop, the readers of a connection and
// of the capture pipes). All members may be called from any thread; Stop
// also from a signal watcher.
#pragma once

#include <atomic>
#include <chrono>

#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin {

class Stopper {
 public:
  Stopper() = default;
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;

  // Makes the pipe that wakes waiters. Without it (a failed Init, or none)
  // Stop still sets the flag, but waiting threads are not woken.
  nv::Error Init();

  // Only the first call acts; fd() stays readable from then on.
  void Stop();
  bool stopped() const { return stopped_.load(); }
  // Readable once Stop has been called; -1 before Init.
  int fd() const { return read_.get(); }

  // Blocks until Stop has been called.
  void Wait() const;

  // The events of WaitFor, the system's POLLIN and POLLOUT; callers need no
  // header of the system's for them.
  static const short kReadable;
  static const short kWritable;

  enum class Wake { kReady, kStopped, kTimedOut };
  // Waits until `fd` reports one of `events` (kReadable, kWritable; a hang-up or
  // an error counts as ready too), Stop is called, or `timeout` passes (a
  // negative timeout waits without limit). A stop wins over a ready `fd`.
  // Fails only when the wait itself fails.
  nv::Error WaitFor(int fd, short events, std::chrono::milliseconds timeout, Wake* wake) const;

 private:
  // The system's wait for what is left of `timeout` until `deadline`: -1
  // (no limit) for a negative timeout, else the milliseconds left, at least 0.
  static int WaitMilliseconds(std::chrono::milliseconds timeout,
                              std::chrono::steady_clock::time_point deadline);

  std::atomic<bool> stopped_{false};
  Fd read_, write_;
};

}  // namespace nv::plugin
