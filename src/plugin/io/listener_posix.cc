#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "plugin/io/connection.h"
#include "plugin/io/listener.h"

namespace nv::plugin {

nv::Error Listener::Listen(const std::vector<uint16_t>& ports) {
  return ListenOnFirstFreePort(ports, &fd_, &port_);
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
    Fd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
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
