// The listener on Windows: a loopback Winsock socket, and the accept loop's
// step: WSAPoll on it beside the stopper's pair, then accept; the accepted
// socket goes to the C runtime as every socket of the program does.
#include <chrono>
#include <cstdint>
#include <thread>

#include "plugin/io/listener.h"
#include "plugin/io/sockets_win.h"

namespace nv::plugin {

Fd ListenOnLoopback(uint16_t port, uint16_t* bound) {
  if (!win::StartWinsock().ok()) return Fd();
  const SOCKET s = win::NewSocket();
  if (s == INVALID_SOCKET) return Fd();
  Fd fd = win::Adopt(s);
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

nv::Error Listener::Accept(const Stopper& stopper, Fd* accepted) {
  *accepted = Fd();
  const SOCKET listener = win::SocketOf(fd_.get());
  while (!stopper.stopped()) {
    Stopper::Wake wake = Stopper::Wake::kReady;
    if (nv::Error e =
            stopper.WaitFor(fd_.get(), Stopper::kReadable, std::chrono::milliseconds(-1), &wake);
        !e.ok()) {
      return e;
    }
    if (wake == Stopper::Wake::kStopped) break;
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      const int err = ::WSAGetLastError();
      // Out of sockets or memory: the pending connection stays queued and
      // the wait would report it again at once. Anything else (the host
      // gave up on that connection) leaves the listener as it was.
      if (err == WSAEMFILE || err == WSAENOBUFS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    // Not inherited by children, as the listener itself.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    Fd fd = win::Adopt(s);
    if (!fd.valid()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    *accepted = std::move(fd);
    return {};
  }
  return {};
}

}  // namespace nv::plugin
