// The host's connection on POSIX systems: a socket read and written without
// blocking, each wait in poll beside the stopper.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plugin/io/connection.h"

namespace nv::plugin {

#ifndef MSG_NOSIGNAL
// A system without the flag (macOS) has the socket option instead, set below.
constexpr int MSG_NOSIGNAL = 0;
#endif

Connection::Connection(Fd fd) : fd_(std::move(fd)) {
#ifdef SO_NOSIGPIPE
  // A host that hung up is an error to report, not a reason to kill the
  // process with SIGPIPE (where the system has no MSG_NOSIGNAL).
  int one = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  // Without the pipe a Shutdown still ends a pending Read: the socket's own
  // shutdown wakes it on this system.
  (void)stop_.Init();
}

nv::Error Connection::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    if (stop_.stopped()) return {};
    // Bytes that are already there cost one call; only an empty socket
    // waits, beside the stopper.
    ssize_t r = ::recv(fd_.get(), buf, n, MSG_DONTWAIT);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (stop_.stopped()) return {};  // a Shutdown racing this read
      return nv::Error::Failure(std::strerror(errno));
    }
    Stopper::Wake wake = Stopper::Wake::kReady;
    if (nv::Error e = stop_.WaitFor(fd_.get(), POLLIN, kNoLimit, &wake); !e.ok()) return e;
    if (wake == Stopper::Wake::kStopped) return {};
  }
}

nv::Error Connection::Write(std::string_view data, std::chrono::milliseconds idle_limit) {
  std::lock_guard<std::mutex> lock(write_mu_);
  while (!data.empty()) {
    if (stop_.stopped()) return nv::Error::Failure("the connection was shut down");
    // MSG_NOSIGNAL: a host that hung up is an error to report, not a reason
    // to kill the process with SIGPIPE.
    ssize_t r = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Stopper::Wake wake = Stopper::Wake::kReady;
      if (nv::Error e = stop_.WaitFor(fd_.get(), POLLOUT, idle_limit, &wake); !e.ok()) return e;
      if (wake == Stopper::Wake::kTimedOut) {
        return nv::Error::Failure("the host took no bytes for " +
                                  std::to_string(idle_limit.count()) + " ms");
      }
      continue;  // room, or the stop that the loop's test reports
    }
    if (r < 0) {
      // A Shutdown racing this send makes it fail; report the shutdown.
      if (stop_.stopped()) return nv::Error::Failure("the connection was shut down");
      return nv::Error::Failure(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(r));
  }
  return {};
}

void Connection::Close() { ::shutdown(fd_.get(), SHUT_WR); }

void Connection::Shutdown() {
  stop_.Stop();
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace nv::plugin
