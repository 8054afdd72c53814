// The stopper on Windows: Winsock has no pipe that WSAPoll can watch, so the
// wake-up is a connected pair of loopback sockets, each held in an Fd as a C
// runtime descriptor. Stop sends one byte into the pair; nobody reads it, so
// the reading end stays readable from then on.

#include <string>

#include "plugin/io/sockets_win.h"
#include "plugin/io/stopper.h"

namespace nv::plugin {
namespace {

using win::Adopt;
using win::NewSocket;
using win::SocketError;
using win::SocketOf;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A connected pair on 127.0.0.1. The listener lives only for the one
// accept, and the accepted peer must be our own connecting end: another
// local process that connects first is turned away.
nv::Error LoopbackPair(Fd* read_end, Fd* write_end) {
  const SOCKET listener = NewSocket();
  if (listener == INVALID_SOCKET) {
    return nv::Error::Failure(SocketError("socket", ::WSAGetLastError()));
  }
  Fd owned_listener = Adopt(listener);
  if (!owned_listener.valid()) return nv::Error::Failure("the C runtime took no socket");
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return nv::Error::Failure(SocketError("loopback listener", ::WSAGetLastError()));
  }
  const SOCKET client = NewSocket();
  if (client == INVALID_SOCKET) {
    return nv::Error::Failure(SocketError("socket", ::WSAGetLastError()));
  }
  Fd owned_client = Adopt(client);
  if (!owned_client.valid()) return nv::Error::Failure("the C runtime took no socket");
  if (::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return nv::Error::Failure(SocketError("connect", ::WSAGetLastError()));
  }
  sockaddr_in mine{};
  len = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len) != 0) {
    return nv::Error::Failure(SocketError("getsockname", ::WSAGetLastError()));
  }
  // Our connect has completed, so our connection is in the backlog; a
  // stranger's may be ahead of it and is closed.
  for (int tries = 0; tries < 8; ++tries) {
    sockaddr_in peer{};
    len = sizeof peer;
    const SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    if (accepted == INVALID_SOCKET) {
      return nv::Error::Failure(SocketError("accept", ::WSAGetLastError()));
    }
    if (!SameAddress(peer, mine)) {
      ::closesocket(accepted);
      continue;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    Fd owned_accepted = Adopt(accepted);
    if (!owned_accepted.valid()) return nv::Error::Failure("the C runtime took no socket");
    *read_end = std::move(owned_accepted);
    *write_end = std::move(owned_client);
    return {};
  }
  return nv::Error::Failure("the stopper's loopback pair was taken by other connections");
}

}  // namespace

const short Stopper::kReadable = POLLIN;
const short Stopper::kWritable = POLLOUT;

nv::Error Stopper::Init() {
  if (nv::Error e = win::StartWinsock(); !e.ok()) return e;
  Fd read_end, write_end;
  if (nv::Error e = LoopbackPair(&read_end, &write_end); !e.ok()) return e;
  read_ = std::move(read_end);
  write_ = std::move(write_end);
  return {};
}

void Stopper::Stop() {
  if (stopped_.exchange(true)) return;
  if (!write_.valid()) return;
  const char c = 's';
  // One byte into an empty socket buffer never blocks.
  (void)::send(SocketOf(write_.get()), &c, 1, 0);
}

void Stopper::Wait() const {
  while (!stopped_.load()) {
    if (!read_.valid()) {
      // No pair to wait on: look at the flag now and then.
      ::Sleep(10);
      continue;
    }
    WSAPOLLFD p{SocketOf(read_.get()), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, -1) == SOCKET_ERROR) return;
  }
}

nv::Error Stopper::WaitFor(int fd, short events, std::chrono::milliseconds timeout,
                           Wake* wake) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // WSAPoll takes only the normal-data flags in `events`.
  short wanted = 0;
  if (events & POLLIN) wanted |= POLLRDNORM;
  if (events & POLLOUT) wanted |= POLLWRNORM;
  for (;;) {
    if (stopped_.load()) {
      *wake = Wake::kStopped;
      return {};
    }
    int wait_ms = WaitMilliseconds(timeout, deadline);
    WSAPOLLFD fds[2] = {{SocketOf(fd), wanted, 0}, {INVALID_SOCKET, POLLRDNORM, 0}};
    ULONG count = 1;
    if (read_.valid()) {
      fds[1].fd = SocketOf(read_.get());
      count = 2;
    } else if (wait_ms < 0 || wait_ms > 50) {
      // Without the pair a stop is seen by looking at the flag again.
      wait_ms = 50;
    }
    const int n = ::WSAPoll(fds, count, wait_ms);
    if (n == SOCKET_ERROR) return nv::Error::Failure(SocketError("WSAPoll", ::WSAGetLastError()));
    if ((count == 2 && fds[1].revents != 0) || stopped_.load()) {
      *wake = Wake::kStopped;
      return {};
    }
    if (fds[0].revents != 0) {
      *wake = Wake::kReady;
      return {};
    }
    if (n == 0 && timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) {
      *wake = Wake::kTimedOut;
      return {};
    }
  }
}

}  // namespace nv::plugin
