/*
 * Opens a loopback TCP listener on the first usable port of a list, and moves bytes over an
 * accepted socket. Interrupted reads and writes are retried; other socket errors come back as the
 * system's error text.
 */
#include "plugin/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plugin {
namespace {

Fd ListenOn(uint16_t port, uint16_t* bound) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  // With port 0 the system chose the port during bind, so the real number has to be read back from
  // the socket.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fd();
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

nv::Error ListenOnFirstFreePort(const std::vector<uint16_t>& ports, Fd* listener,
                                uint16_t* port) {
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

// Pass a non-empty buf: a read into an empty one also gives 0, which looks like the end of the
// stream.
nv::Error Connection::Read(std::span<char> buf, size_t* n) {
  while (true) {
    ssize_t r = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return nv::Error::Failure(std::strerror(errno));
    *n = static_cast<size_t>(r);
    return {};
  }
}

nv::Error Connection::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(write_mu_);
  while (!data.empty()) {
    // MSG_NOSIGNAL: a host that hung up is an error to report, not a reason
    // to kill the process with SIGPIPE.
    ssize_t r = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return nv::Error::Failure(std::strerror(errno));
    // send may take only part: if 4 of 10 bytes go out, the next round sends the other 6, still
    // under the lock so that no other writer's bytes land between them.
    data.remove_prefix(static_cast<size_t>(r));
  }
  return {};
}

// Takes no lock, so it can end a Write that is blocked while holding write_mu_.
void Connection::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

int Connection::Duplicate() const { return ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0); }

}  // namespace plugin
