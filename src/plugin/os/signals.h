// Signal handling of the plug-in server: interrupts (SIGINT) are counted and
// otherwise ignored, because the host forwards a user's Ctrl-C to its own
// process group and decides itself when the plug-in stops; a termination
// request (SIGTERM) ends serving cleanly. The handlers only write one byte to
// a pipe; a watcher thread does the rest. One SignalWatcher per process.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin {

class SignalWatcher {
 public:
  // `on_interrupt` gets the running count (1, 2, ...); `on_terminate` is
  // called for each SIGTERM. Both run on the watcher thread.
  SignalWatcher(std::function<void(int64_t count)> on_interrupt,
                std::function<void()> on_terminate);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  // Stops the thread and restores the previous SIGTERM handler. Interrupts
  // stay ignored: once started, the plug-in must not be stopped by one, and
  // the host's Ctrl-C may still reach it while it is exiting.
  ~SignalWatcher();

  // Installs the handlers and starts the thread.
  nv::Error Start();

 private:
  void Loop();

  std::function<void(int64_t)> on_interrupt_;
  std::function<void()> on_terminate_;
  Fd read_, write_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace nv::plugin
