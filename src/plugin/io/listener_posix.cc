// The listener on POSIX systems: a loopback TCP socket, and poll on it beside
// the stopper's pipe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "plugin/io/listener.h"
#include "plugin/os/system.h"

namespace nv::plugin {

Fd ListenOnLoopback(uint16_t port, uint16_t* bound) {
#if NV_LINUX_EXTRAS
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  Fd fd = WithCloseOnExec(::socket(AF_INET, SOCK_STREAM, 0));
#endif
  if (!fd.valid()) return fd;
  int one = 1;
  // As the host's own listeners do: a port whose last connection is in
  // TIME_WAIT is free for us.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return Fd();
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fd();
  *bound = ntohs(addr.sin_port);
  return fd;
}

nv::Error Listener::Accept(const Stopper& stopper, Fd* accepted) {
  *accepted = Fd();
  while (!stopper.stopped()) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stopper.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nv::Error::Failure(std::strerror(errno));
    }
    if (!(fds[0].revents & POLLIN)) continue;
#if NV_LINUX_EXTRAS
    Fd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
#else
    Fd fd = WithCloseOnExec(::accept(fd_.get(), nullptr, nullptr));
#endif
    if (fd.valid()) {
      *accepted = std::move(fd);
      return {};
    }
    // Out of descriptors or memory: the pending connection stays queued and
    // poll would report it again at once.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      pollfd stop = {stopper.fd(), POLLIN, 0};
      ::poll(&stop, 1, 100);
    }
  }
  return {};
}

}  // namespace nv::plugin
