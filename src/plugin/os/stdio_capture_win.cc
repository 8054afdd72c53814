// StdioCapture on Windows: the C runtime's pipes (_pipe), and _dup2 onto
// descriptors 1 and 2. The process's standard handles are pointed at the
// same pipes, so that what writes through the Windows API rather than the C
// runtime is captured too.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "plugin/os/stdio_capture.h"

namespace nv::plugin {
namespace {

constexpr unsigned kPipeSize = 1u << 16;

nv::Error MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  // Binary, so that nothing is translated; not inherited by children.
  if (::_pipe(fds, kPipeSize, _O_BINARY | _O_NOINHERIT) != 0) {
    return nv::Error::Failure(std::strerror(errno));
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return {};
}

// Descriptors 1 and 2 become `out` and `err`, the standard handles with them.
void PointStandardStreams(int out, int err) {
  ::_dup2(out, 1);
  ::_dup2(err, 2);
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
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
  PointStandardStreams(out_write_.get(), err_write_.get());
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
    const int n = ::_read(fd, buf, sizeof buf);
    if (n <= 0) return;  // the end of the pipe: every writer is closed
    Forward({channel, std::string(buf, static_cast<size_t>(n))});
  }
}

void StdioCapture::Stop() {
  if (!started_) return;
  started_ = false;
  DrainAndFlush();
  PointStandardStreams(real_stdout_, real_stderr_);
  out_reader_.join();
  err_reader_.join();
}

}  // namespace nv::plugin
