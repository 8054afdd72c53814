/*
 * Runs a program with its stdout and stderr piped back, so a test can wait for output, send
 * signals and collect the exit status. The constructor forks and starts one reader thread per
 * pipe; the readers append under mu_ and signal changed_, and the waiting calls sleep on that
 * condition and test their predicate against all text gathered so far. Wait reaps the process
 * before joining the readers, and the destructor kills and reaps a child nobody waited for.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace nv::plugin::testing {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  // Both pointer arrays are filled before fork, so the child makes only system calls until execve
  // and needs no heap lock another thread may have held. They borrow the characters of env and
  // path.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_.reader = std::thread([this, fd = out[0]] { Read(fd, &out_); });
  err_.reader = std::thread([this, fd = err[0]] { Read(fd, &err_); });
}

ChildProcess::~ChildProcess() {
  if (status_ < 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void ChildProcess::Read(int fd, Stream* s) {
  char buf[4096];
  while (true) {
    // Blocks without the lock, so a silent stream holds up neither the other reader nor the test.
    ssize_t n = ::read(fd, buf, sizeof buf);
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      s->ended = true;
      changed_.notify_all();
      ::close(fd);
      return;
    }
    s->data.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

bool ChildProcess::WaitOn(Stream& s, const std::function<bool(const std::string&)>& done) {
  // A safety net against a hung child, not a measured time.
  constexpr auto kLimit = std::chrono::seconds(30);
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, kLimit, [&] { return done(s.data) || s.ended; });
  // Asked again because the wait also succeeds when the stream ended without a match.
  return done(s.data);
}

bool ChildProcess::WaitStdout(const std::function<bool(const std::string&)>& done) {
  return WaitOn(out_, done);
}
bool ChildProcess::WaitStderr(const std::function<bool(const std::string&)>& done) {
  return WaitOn(err_, done);
}

std::string ChildProcess::FirstStdoutLine() {
  WaitStdout([](const std::string& s) { return s.find('\n') != std::string::npos; });
  std::string s = Stdout();
  size_t nl = s.find('\n');
  return nl == std::string::npos ? "" : s.substr(0, nl);
}

void ChildProcess::Signal(int sig) { ::kill(pid_, sig); }

int ChildProcess::Wait() {
  // A process can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
  }
  out_.reader.join();
  err_.reader.join();
  // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

std::string ChildProcess::Stdout() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_.data;
}

std::string ChildProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_.data;
}

std::vector<std::string> HostEnv(int min_port, int max_port) {
  std::vector<std::string> env = {
      "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
      "PLUGIN_MIN_PORT=" + std::to_string(min_port),
      "PLUGIN_MAX_PORT=" + std::to_string(max_port),
  };
  // Sanitizer builds need their options to reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

}  // namespace nv::plugin::testing
