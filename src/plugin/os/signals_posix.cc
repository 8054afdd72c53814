// SignalWatcher on POSIX systems: sigaction handlers that write one byte to
// a pipe, read by the watcher thread.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "plugin/os/signals.h"

namespace nv::plugin {
namespace {

std::atomic<int> g_signal_pipe{-1};
struct sigaction g_old_term;

constexpr char kInterrupt = 'i';
constexpr char kTerminate = 't';
constexpr char kQuit = 'q';

extern "C" void OnSignal(int sig) {
  int saved = errno;
  int fd = g_signal_pipe.load();
  char c = sig == SIGINT ? kInterrupt : kTerminate;
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, &c, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

nv::Error SignalWatcher::Start() {
  if (nv::Error e = MakePipe(&read_, &write_); !e.ok()) return e;
  // A full pipe must not block a handler; a lost byte only loses a count.
  ::fcntl(write_.get(), F_SETFL, O_NONBLOCK);
  g_signal_pipe.store(write_.get());
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, &g_old_term);
  thread_ = std::thread([this] { Loop(); });
  started_ = true;
  return {};
}

void SignalWatcher::Loop() {
  int64_t count = 0;
  while (true) {
    char c;
    ssize_t n = ::read(read_.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kQuit) return;
    if (c == kInterrupt) {
      on_interrupt_(++count);
    } else {
      on_terminate_();
    }
  }
}

SignalWatcher::~SignalWatcher() {
  if (!started_) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  g_signal_pipe.store(-1);
  char c = kQuit;
  // The pipe is non-blocking; retry until the byte is in (it drains fast).
  while (::write(write_.get(), &c, 1) != 1 && (errno == EAGAIN || errno == EINTR)) {
    std::this_thread::yield();
  }
  thread_.join();
}

}  // namespace nv::plugin
