// Pieces shared by the start-up code and the two transports. Internal to
// the plug-in server; the Session is owned and driven by ServeWith's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/io/stopper.h"
#include "plugin/os/fd.h"
#include "plugin/os/signals.h"
#include "plugin/os/stdio_capture.h"
#include "plugin/serve/hclog.h"
#include "plugin/serve/host_watch.h"
#include "plugin/serve/serve.h"
#include "plugin/serve/startup.h"

namespace nv::plugin::internal {

// Everything a transport needs once the listener is chosen.
struct Session {
  ServeConfig* config = nullptr;
  RecordLog* records = nullptr;
  CapturedStdio* stdio = nullptr;
  StdioCapture* capture = nullptr;
  Stopper* stopper = nullptr;
  HostWatch* host_watch = nullptr;
  int real_stdout = -1;
  int real_stderr = -1;
  std::optional<SignalWatcher> signals;

  // How long serving goes on after the first SIGTERM, for the host to take
  // the answers of the calls it stopped and let the plug-in go: the
  // instances are stopped for good, so a plug-in left behind (nobody
  // connected, or a host that did not get the signal) ends by itself.
  static constexpr std::chrono::seconds kTerminateGrace{15};
  // Ends serving once kTerminateGrace has passed, unless the session ends
  // first. Called from the signal watcher, once.
  void StopAfterGrace();

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Ends the signal watcher, then the grace wait.
  ~Session();

  // Start-up from the "plugin address" record on: the record, the handshake
  // line on the real stdout, the interrupt handling, the capture of fds 1
  // and 2, then the caller's on_serving hook.
  void Begin(Protocol protocol, std::string_view address, std::string_view server_cert);

  // Records "plugin init error" with `error`; the caller returns status 0.
  void InitError(std::string_view error);

 private:
  std::mutex grace_mu_;
  std::condition_variable grace_cv_;
  bool ending_ = false;
  std::thread grace_;
};

std::optional<std::string> Env(const char* name);

int ServeGrpc(Session& session, const std::vector<uint16_t>& ports);
int ServeNetRpc(Session& session, const std::vector<uint16_t>& ports);

}  // namespace nv::plugin::internal
