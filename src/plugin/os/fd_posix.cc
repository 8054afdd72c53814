// Fd, whole-buffer writes and pipes on POSIX systems: close(2), read(2),
// write(2), and close-on-exec given at creation where system.h allows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/os/fd.h"
#include "plugin/os/system.h"

namespace nv::plugin {

// The held descriptor is closed before the new one is stored, so fd must not be the one already
// held. A negative value means nothing is held.
void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Retries a read interrupted by a signal, so a negative result is a real error with errno set; 0
// is the end of the input.
long ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

// A write may take only part: of 10 bytes, if 4 go out, the next pass sends the other 6. On false,
// some bytes may already be written.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Fd DupCloexec(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

Fd WithCloseOnExec(int fd) {
  // Takes ownership first, so the caller must not close fd itself, even when an invalid Fd comes
  // back.
  Fd owned(fd);
  if (!owned.valid()) return owned;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return Fd();
  return owned;
}

nv::Error MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
#if NV_LINUX_EXTRAS
  if (::pipe2(fds, O_CLOEXEC) != 0) return nv::Error::Failure(std::strerror(errno));
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
#else
  if (::pipe(fds) != 0) return nv::Error::Failure(std::strerror(errno));
  Fd r = WithCloseOnExec(fds[0]);
  Fd w = WithCloseOnExec(fds[1]);
  // Both ends are checked before either output is assigned, so a failure here leaves the caller's
  // Fds unchanged.
  if (!r.valid() || !w.valid()) return nv::Error::Failure(std::strerror(errno));
  *read_end = std::move(r);
  *write_end = std::move(w);
#endif
  return {};
}

}  // namespace nv::plugin
