// StdioCapture on Linux and other POSIX systems: pipes, and dup2 onto
// descriptors 1 and 2.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "plugin/os/stdio_capture.h"

namespace nv::plugin {
namespace {

nv::Error MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nv::Error::Failure(std::strerror(errno));
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return {};
}

}  // namespace

nv::Error StdioCapture::Prepare() {
  if (nv::Error e = MakePipe(&out_read_, &out_write_); !e.ok()) return e;
  return MakePipe(&err_read_, &err_write_);
}

void StdioCapture::Start(CapturedStdio* sink, int real_stdout, int real_stderr) {
  sink_ = sink;
  real_stdout_ = real_stdout;
  real_stderr_ = real_stderr;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // dup2 clears close-on-exec on 1 and 2, as standard descriptors should be.
  ::dup2(out_write_.get(), STDOUT_FILENO);
  ::dup2(err_write_.get(), STDERR_FILENO);
  // From here on descriptors 1 and 2 are the pipes' only writers, so the
  // readers see the end of the pipe as soon as they are restored.
  out_write_.Reset();
  err_write_.Reset();
  out_reader_ = std::thread([this] { ReadLoop(out_read_.get(), StdioChannel::kStdout); });
  err_reader_ = std::thread([this] { ReadLoop(err_read_.get(), StdioChannel::kStderr); });
  started_ = true;
}

void StdioCapture::ReadLoop(int fd, StdioChannel channel) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Forward({channel, std::string(buf, static_cast<size_t>(n))});
  }
}

void StdioCapture::Stop() {
  if (!started_) return;
  started_ = false;
  DrainAndFlush();
  ::dup2(real_stdout_, STDOUT_FILENO);
  ::dup2(real_stderr_, STDERR_FILENO);
  out_reader_.join();
  err_reader_.join();
}

}  // namespace nv::plugin
