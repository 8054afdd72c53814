// The host's connection on Windows: a Winsock socket, held in an Fd as a C
// runtime descriptor (_open_osfhandle), switched to non-blocking so that a
// read or write that would wait does so beside the stopper in WSAPoll.

#include <climits>
#include <mutex>
#include <string>

#include "plugin/io/connection.h"
#include "plugin/io/sockets_win.h"

namespace nv::plugin {

using win::SocketError;
using win::SocketOf;

Connection::Connection(Fd fd) : fd_(std::move(fd)) {
  (void)win::StartWinsock();
  // Reads and writes that would wait return WSAEWOULDBLOCK and wait in
  // WSAPoll, where a Shutdown wakes them.
  u_long non_blocking = 1;
  ::ioctlsocket(SocketOf(fd_.get()), FIONBIO, &non_blocking);
  // Without the stopper's pair a Shutdown still ends a pending Read: the
  // wait looks at the stop flag now and then.
  (void)stop_.Init();
}

nv::Error Connection::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  const int want = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  for (;;) {
    if (stop_.stopped()) return {};
    const int r = ::recv(SocketOf(fd_.get()), buf, want, 0);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return {};
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err != WSAEWOULDBLOCK) {
      if (stop_.stopped()) return {};  // a Shutdown racing this read
      return nv::Error::Failure(SocketError(err));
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
    // No SIGPIPE on this system: a host that hung up is a send error.
    const int chunk = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
    const int r = ::send(SocketOf(fd_.get()), data.data(), chunk, 0);
    if (r == SOCKET_ERROR) {
      const int err = ::WSAGetLastError();
      if (err == WSAEINTR) continue;
      if (err == WSAEWOULDBLOCK) {
        Stopper::Wake wake = Stopper::Wake::kReady;
        if (nv::Error e = stop_.WaitFor(fd_.get(), POLLOUT, idle_limit, &wake); !e.ok()) return e;
        if (wake == Stopper::Wake::kTimedOut) {
          return nv::Error::Failure("the host took no bytes for " +
                                    std::to_string(idle_limit.count()) + " ms");
        }
        continue;  // room, or the stop that the loop's test reports
      }
      // A Shutdown racing this send makes it fail; report the shutdown.
      if (stop_.stopped()) return nv::Error::Failure("the connection was shut down");
      return nv::Error::Failure(SocketError(err));
    }
    data.remove_prefix(static_cast<size_t>(r));
  }
  return {};
}

void Connection::Close() { ::shutdown(SocketOf(fd_.get()), SD_SEND); }

void Connection::Shutdown() {
  stop_.Stop();
  ::shutdown(SocketOf(fd_.get()), SD_BOTH);
}

}  // namespace nv::plugin
