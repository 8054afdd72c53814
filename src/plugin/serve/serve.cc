#include "plugin/serve/serve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plugin/grpc/tls.h"
#include "plugin/serve/serve_internal.h"
#include "util/log.h"
#include "util/version.h"

namespace nv::plugin {
namespace internal {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void Session::Begin(Protocol protocol, std::string_view address, std::string_view server_cert) {
  records->Write(Level::kDebug, "plugin address",
                 {{"network", std::string("tcp")}, {"address", std::string(address)}});
  // Signals are handled before the host can learn the address, so that an
  // interrupt or a termination request right after the handshake already
  // meets the handlers.
  RecordLog* log = records;
  Stopper* stop = stopper;
  std::function<void()> on_terminate = config->on_terminate;
  auto terminations = std::make_shared<int64_t>(0);  // the watcher thread's only
  signals.emplace(
      [log](int64_t count) {
        log->Write(Level::kDebug, "plugin received interrupt signal, ignoring", {{"count", count}});
      },
      [this, log, stop, on_terminate, terminations] {
        // Ending at once would leave the host without the answers of the
        // calls in flight: objects made would be lost from its state.
        if (on_terminate && ++*terminations == 1) {
          log->Write(Level::kWarn,
                     "plugin received terminate signal, stopping the running calls; serving "
                     "until the host lets the plugin go",
                     {{"at_most_seconds", static_cast<int64_t>(kTerminateGrace.count())}});
          on_terminate();
          StopAfterGrace();
          return;
        }
        stop->Stop();
      });
  if (nv::Error e = signals->Start(); !e.ok()) {
    records->Write(Level::kWarn, "plugin signal handling unavailable", {{"error", e.message()}});
  }
  WriteAll(real_stdout, HandshakeLine(protocol, address, server_cert));
  capture->Start(stdio, real_stdout, real_stderr);
  if (config->on_serving) config->on_serving();
}

void Session::StopAfterGrace() {
  std::lock_guard<std::mutex> lock(grace_mu_);
  if (grace_.joinable() || ending_) return;
  grace_ = std::thread([this] {
    std::unique_lock<std::mutex> waiting(grace_mu_);
    if (!grace_cv_.wait_for(waiting, kTerminateGrace, [this] { return ending_; })) {
      waiting.unlock();
      stopper->Stop();
    }
  });
}

Session::~Session() {
  // No new grace wait can start once the watcher is gone.
  signals.reset();
  {
    std::lock_guard<std::mutex> lock(grace_mu_);
    ending_ = true;
  }
  grace_cv_.notify_all();
  if (grace_.joinable()) grace_.join();
}

void Session::InitError(std::string_view error) {
  records->Write(Level::kError, "plugin init error", {{"error", std::string(error)}});
}

}  // namespace internal

namespace {

// The real stderr, shared by the provider's log and the JSON records so
// that their lines never interleave mid-line.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    WriteAll(fd_, line);
  }

 private:
  std::mutex mu_;
  int fd_;
};

// How long the process may go on once the host is found gone. The running
// calls are cut short at once and end within a few seconds (a create's
// POST gets a short grace for its answer); this is the bound should one be
// stuck somewhere that no stop reaches.
constexpr std::chrono::seconds kExitAfterHostGone{10};

void ExitSoonAnyway() {
  // Detached: should the process end first, the thread ends with it.
  std::thread([] {
    std::this_thread::sleep_for(kExitAfterHostGone);
    std::_Exit(1);
  }).detach();
}

// Restores the logger's default sink when serving ends, before the
// descriptor it writes to is closed.
struct LogSinkReset {
  ~LogSinkReset() { nv::SetLogSink({}); }
};

}  // namespace

int ServeWith(ServeConfig config) {
  using namespace internal;
  // First, before the TLS transport or the provider's HTTP client touch
  // OpenSSL: see KeepOpenSslUntilProcessEnd. A failure here only means that
  // OpenSSL is unusable, which the TLS code reports on its own.
  (void)tls::KeepOpenSslUntilProcessEnd();
  if (Env(kMagicCookieKey.data()) != std::string(kMagicCookieValue)) {
    WriteAll(kStderrFd, kNotStartedByHostMessage);
    return 1;
  }

  ProtocolVersions versions = ParseProtocolVersions(Env("PLUGIN_PROTOCOL_VERSIONS"));
  for (const std::string& entry : versions.invalid) {
    WriteAll(kStderrFd, InvalidVersionMessage(entry));
  }
  const Protocol protocol = ChooseProtocol(versions.versions);

  // Duplicates of the real stdout/stderr outlive the capture of fds 1 and 2.
  Fd real_stdout = DupCloexec(kStdoutFd);
  Fd real_stderr = DupCloexec(kStderrFd);
  if (!real_stdout.valid() || !real_stderr.valid()) {
    WriteAll(kStderrFd, fmt::format("Error preparing plugin: {}\n", std::strerror(errno)));
    return 1;
  }
  auto writer = std::make_shared<LineWriter>(real_stderr.get());
  auto records_ptr =
      std::make_shared<RecordLog>([writer](std::string_view line) { writer->Write(line); });
  RecordLog& records = *records_ptr;
  // The provider's messages reach the host at their own level. The plug-in
  // client of protocol-5 hosts reads it from a line's leading marker and
  // dates each line itself; that of Terraform 0.11 logs every line that is
  // not a JSON record as debug, so there each message becomes a record.
  if (protocol == Protocol::kGrpc) {
    nv::SetLogEntrySink(
        [writer](const nv::LogEntry& entry) { writer->Write(MarkedLines(entry.text)); });
  } else {
    nv::SetLogEntrySink([records_ptr](const nv::LogEntry& entry) {
      records_ptr->Write(LevelOf(entry.level), entry.text);
    });
  }
  LogSinkReset sink_reset;
  // Which build the host started, for bug reports from its log.
  records.Write(
      Level::kInfo, "plugin starting",
      {{"name", std::string(nv::kProviderName)}, {"version", std::string(nv::kProviderVersion)}});

  // Declared before the session so that they outlive its signal watcher.
  CapturedStdio stdio;
  StdioCapture capture;
  Stopper stopper;
  nv::Error prepared = capture.Prepare();
  if (prepared.ok()) prepared = stopper.Init();
  if (!prepared.ok()) {
    WriteAll(kStderrFd, fmt::format("Error preparing plugin: {}\n", prepared.message()));
    return 1;
  }
  // A plug-in whose host died must not live on with the API token and a
  // listening port.
  HostWatch host_watch([&records, &stopper, &config] {
    records.Write(Level::kWarn, "the host has gone away; stopping the provider and exiting");
    if (config.on_host_gone) config.on_host_gone();
    stopper.Stop();
    ExitSoonAnyway();
  });
  host_watch.Start();

  PortRange range;
  Session session;
  session.config = &config;
  session.records = &records;
  session.stdio = &stdio;
  session.capture = &capture;
  session.stopper = &stopper;
  session.host_watch = &host_watch;
  session.real_stdout = real_stdout.get();
  session.real_stderr = real_stderr.get();
  if (nv::Error e = ParsePortRange(Env("PLUGIN_MIN_PORT"), Env("PLUGIN_MAX_PORT"), &range);
      !e.ok()) {
    session.InitError(e.message());
    return 0;
  }
  std::vector<uint16_t> ports = CandidatePorts(range);
  int status =
      protocol == Protocol::kGrpc ? ServeGrpc(session, ports) : ServeNetRpc(session, ports);
  capture.Stop();
  return status;
}

}  // namespace nv::plugin
