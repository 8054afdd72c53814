// Watching the process that started the plug-in (the host). The host may die
// without a word (SIGKILL, a crash); the plug-in must not outlive it, holding
// the API token and a listening port. This is the platform seam for that:
// POSIX watches the parent process (a pidfd where Linux has one, else
// getppid() once a second); Windows waits on the parent's process handle
// behind the same interface. One instance per process.
#pragma once

#include <functional>
#include <memory>

namespace nv::plugin {

class ParentWatch {
 public:
  virtual ~ParentWatch() = default;  // stops watching; never calls on_gone afterwards

  // Starts watching the current parent process. `on_gone` is called once, on
  // a thread of the watch, when the parent has exited (the process is then
  // an orphan). Returns null when the parent cannot be watched at all (the
  // plug-in then relies on the host's connection alone).
  static std::unique_ptr<ParentWatch> Start(std::function<void()> on_gone);
};

}  // namespace nv::plugin
