// A child process for the start-up tests: started with exactly the given
// environment, its stdout and stderr read by background threads. Used from
// one test thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nv::plugin::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& env);
  ~ChildProcess();

  // Waits until the collected stdout (or stderr) satisfies `done`; false if
  // the stream ended first or a generous safety limit passed.
  bool WaitStdout(const std::function<bool(const std::string&)>& done);
  bool WaitStderr(const std::function<bool(const std::string&)>& done);

  // The first line of stdout (without its line break); empty if none came.
  std::string FirstStdoutLine();

  void Signal(int sig);
  pid_t pid() const { return pid_; }
  // Waits for the process to end; its exit status, or 128+signal.
  int Wait();

  // Everything read so far (all of it once Wait has returned).
  std::string Stdout();
  std::string Stderr();

 private:
  struct Stream {
    std::string data;
    bool ended = false;
    std::thread reader;
  };
  bool WaitOn(Stream& s, const std::function<bool(const std::string&)>& done);
  void Read(int fd, Stream* s);

  pid_t pid_ = -1;
  int status_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  Stream out_, err_;
};

// The environment of a host's start: the cookie and the port range.
std::vector<std::string> HostEnv(int min_port, int max_port);

}  // namespace nv::plugin::testing
