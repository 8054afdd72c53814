// The stopper on POSIX systems: a pipe, which poll watches beside the
// caller's descriptor.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/io/stopper.h"

namespace nv::plugin {

const short Stopper::kReadable = POLLIN;
const short Stopper::kWritable = POLLOUT;

nv::Error Stopper::Init() { return MakePipe(&read_, &write_); }

void Stopper::Stop() {
  if (stopped_.exchange(true)) return;
  char c = 's';
  // One byte into an empty pipe never blocks; the descriptor stays readable
  // from then on because nobody reads it.
  ssize_t ignored = ::write(write_.get(), &c, 1);
  (void)ignored;
}

void Stopper::Wait() const {
  pollfd p{read_.get(), POLLIN, 0};
  while (!stopped_.load()) {
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
  }
}

nv::Error Stopper::WaitFor(int fd, short events, std::chrono::milliseconds timeout,
                           Wake* wake) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopped_.load()) {
      *wake = Wake::kStopped;
      return {};
    }
    const int wait_ms = WaitMilliseconds(timeout, deadline);
    // poll skips a negative descriptor: without a pipe only `fd` is watched.
    pollfd fds[2] = {{fd, events, 0}, {read_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nv::Error::Failure(std::strerror(errno));
    if (fds[1].revents != 0 || stopped_.load()) {
      *wake = Wake::kStopped;
      return {};
    }
    if (fds[0].revents != 0) {
      *wake = Wake::kReady;
      return {};
    }
    if (n == 0 && wait_ms >= 0) {
      *wake = Wake::kTimedOut;
      return {};
    }
  }
}

}  // namespace nv::plugin
