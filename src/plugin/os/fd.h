// A move-only owner of one file descriptor, and whole-buffer writes to a
// descriptor. An Fd is used by one thread at a time; WriteAll may be called
// from several threads on the same descriptor (each call is one loop of
// write(2); callers that need whole lines unmixed serialise them). On
// Windows a descriptor is the C runtime's, and may stand for a Winsock
// socket as well as a file or pipe (the socket handed to the runtime with
// _open_osfhandle); Reset closes each kind the way its system wants.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace nv::plugin {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (if any) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The standard descriptors, on every system.
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Reads what is there, up to `n` bytes, from a file or pipe `fd`: the count,
// 0 at the end, -1 on an error (retried on EINTR).
long ReadSome(int fd, char* buf, size_t n);

// Writes all of `data` to `fd`, retrying on EINTR and short writes. Returns
// false when the descriptor refuses more (closed reader, bad descriptor).
bool WriteAll(int fd, std::string_view data);

// A duplicate of `fd` with close-on-exec set; an invalid Fd on failure.
Fd DupCloexec(int fd);

#ifndef _WIN32
// Takes `fd`, just made, and keeps child processes from inheriting it
// (close-on-exec), for the descriptors a system cannot make so in one call;
// an invalid Fd, with `fd` closed, when that fails.
Fd WithCloseOnExec(int fd);
#endif

// A pipe whose ends child processes do not inherit (close-on-exec; binary on
// Windows, where the C runtime would otherwise translate line ends). On
// failure returns the system's reason and leaves both Fds as they were.
nv::Error MakePipe(Fd* read_end, Fd* write_end);

}  // namespace nv::plugin
