// ParentWatch on POSIX systems: getppid() once a second, or on Linux at
// once through a pidfd of the parent.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "plugin/os/fd.h"
#include "plugin/os/parent_watch.h"
#include "plugin/os/system.h"

#if NV_LINUX_EXTRAS
#include <fcntl.h>
#include <sys/syscall.h>
#endif

namespace nv::plugin {
namespace {

// How often the parent is checked where no pidfd tells of its exit.
constexpr int kCheckIntervalMs = 1000;

// A descriptor that becomes readable when process `pid` exits; invalid
// where the kernel (before Linux 5.3) or a sandbox does not offer one.
Fd OpenPidFd(pid_t pid) {
#if NV_LINUX_EXTRAS && defined(SYS_pidfd_open)
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

class PosixParentWatch final : public ParentWatch {
 public:
  PosixParentWatch(pid_t parent, Fd pidfd, Fd wake_read, Fd wake_write,
                   std::function<void()> on_gone)
      : parent_(parent),
        pidfd_(std::move(pidfd)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        on_gone_(std::move(on_gone)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~PosixParentWatch() override {
    wake_write_.Reset();  // wakes the poll: its read end reports hang-up
    thread_.join();
  }

 private:
  void Loop() {
    for (;;) {
      // The parent may have gone between getppid() and pidfd_open, and a
      // reaped parent's pid may be reused: getppid() is the final word.
      if (::getppid() != parent_) {
        on_gone_();
        return;
      }
      pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
      const int n = ::poll(fds, pidfd_.valid() ? 2 : 1, pidfd_.valid() ? -1 : kCheckIntervalMs);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && fds[0].revents != 0) return;  // the watch is ending
      if (n > 0 && pidfd_.valid() && fds[1].revents != 0) {
        // The parent has exited; the kernel reparents us right after.
        for (int i = 0; i < 100 && ::getppid() == parent_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        on_gone_();
        return;
      }
    }
  }

  const pid_t parent_;
  Fd pidfd_;
  Fd wake_read_, wake_write_;
  std::function<void()> on_gone_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ParentWatch> ParentWatch::Start(std::function<void()> on_gone) {
  const pid_t parent = ::getppid();
  Fd wake_read, wake_write;
  if (!MakePipe(&wake_read, &wake_write).ok()) return nullptr;
  return std::make_unique<PosixParentWatch>(parent, OpenPidFd(parent), std::move(wake_read),
                                            std::move(wake_write), std::move(on_gone));
}

}  // namespace nv::plugin
