// The accept loop's step on Windows: WSAPoll on the listening socket beside
// the stopper's pair, then accept; the accepted socket goes to the C runtime
// as every socket of the program does.

// windows.h may come first: WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <io.h>
#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "plugin/io/connection.h"
#include "plugin/io/listener.h"

namespace nv::plugin {

nv::Error Listener::Listen(const std::vector<uint16_t>& ports) {
  return ListenOnFirstFreePort(ports, &fd_, &port_);
}

nv::Error Listener::Accept(const Stopper& stopper, Fd* accepted) {
  *accepted = Fd();
  const auto listener = static_cast<SOCKET>(::_get_osfhandle(fd_.get()));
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
    const int fd = ::_open_osfhandle(static_cast<intptr_t>(s), 0);
    if (fd < 0) {
      ::closesocket(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    *accepted = Fd(fd);
    return {};
  }
  return {};
}

}  // namespace nv::plugin
