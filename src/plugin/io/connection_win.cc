// The loopback listener and the host's connection on Windows: Winsock
// sockets, each held in an Fd as a C runtime descriptor (_open_osfhandle),
// switched to non-blocking so that a read or write that would wait does so
// beside the stopper in WSAPoll.

// windows.h may come first: WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

#include "plugin/io/connection.h"

namespace nv::plugin {
namespace {

constexpr std::chrono::milliseconds kNoLimit{-1};

std::string SocketError(int code) {
  char text[256] = {};
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  if (n == 0) return "Winsock error " + std::to_string(code);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

bool StartWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result == 0;
}

SOCKET SocketOf(int fd) { return static_cast<SOCKET>(::_get_osfhandle(fd)); }

// Hands `s` to the C runtime, which closes it with the descriptor; closes
// `s` itself when that fails.
Fd Adopt(SOCKET s) {
  const int fd = ::_open_osfhandle(static_cast<intptr_t>(s), 0);
  if (fd < 0) ::closesocket(s);
  return Fd(fd);
}

Fd ListenOn(uint16_t port, uint16_t* bound) {
  // Not inherited by children, as SOCK_CLOEXEC elsewhere.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fd();
  Fd fd = Adopt(s);
  if (!fd.valid()) return fd;
  // SO_REUSEADDR here would let another process bind the same port beside
  // us; the exclusive use keeps the port ours. A port whose last connection
  // is in TIME_WAIT still binds on this system.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    return Fd();
  }
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fd();
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

nv::Error ListenOnFirstFreePort(const std::vector<uint16_t>& ports, Fd* listener, uint16_t* port) {
  if (!StartWinsock()) return nv::Error::Failure("Couldn't bind plugin TCP listener");
  for (uint16_t p : ports) {
    uint16_t bound = 0;
    Fd fd = ListenOn(p, &bound);
    if (fd.valid()) {
      *listener = std::move(fd);
      *port = bound;
      return {};
    }
  }
  return nv::Error::Failure("Couldn't bind plugin TCP listener");
}

Connection::Connection(Fd fd) : fd_(std::move(fd)) {
  StartWinsock();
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

nv::Error Connection::Write(std::string_view data) { return Write(data, kNoLimit); }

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
