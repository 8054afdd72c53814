// Notices that the host has gone away without letting the plug-in go: its
// process has exited (ParentWatch), or its connection ended and no Shutdown
// followed within a grace period. Then `on_gone` runs once: it stops the
// provider instances and ends serving, so that the plug-in exits within
// seconds instead of waiting on calls for a host that will never read their
// answers. Thread-safe; one per ServeWith.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "plugin/os/parent_watch.h"

namespace nv::plugin {

class HostWatch {
 public:
  // `on_gone` is called at most once, on a thread of the watch.
  explicit HostWatch(std::function<void()> on_gone);
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;
  ~HostWatch();  // stops watching

  // Starts watching the parent process.
  void Start();

  // The host's connection (protocol 5: its broker stream) has ended. A host
  // that is letting the plug-in go sends Shutdown right after; unless
  // Released() is called within `grace`, the host counts as gone.
  void ConnectionEnded(std::chrono::milliseconds grace);

  // The host let the plug-in go (Shutdown): from now on nothing counts as
  // the host being gone.
  void Released();

  // Whether on_gone has run.
  bool gone() const;

 private:
  void Gone();
  void TimerLoop();

  std::function<void()> on_gone_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;                                          // guarded by mu_
  bool gone_ = false;                                              // guarded by mu_
  bool stopping_ = false;                                          // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mu_
  std::thread timer_;
  std::unique_ptr<ParentWatch> parent_;
};

}  // namespace nv::plugin
