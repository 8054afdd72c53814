/*
 * Turns gRPC's log callbacks into structured records. Route is the process-wide callback: it
 * converts a line on the calling thread, then, under g_mu, hands it to the current RecordLog or,
 * with none set, formats it to stderr. LogRoute sets and clears that pointer, while
 * ExpectBindFailure raises a per-thread count that Convert reads to lower the level of bind
 * errors.
 */
#include "plugin/grpc/log.h"

#include <mutex>

#include "plugin/os/fd.h"

namespace nv::plugin::grpclog {
namespace {

std::mutex g_mu;
RecordLog* g_records = nullptr;  // guarded by g_mu
// A count rather than a flag, so nested guards work: with two alive it is 2, and ending the inner
// one leaves 1, still expecting.
thread_local int t_expect_bind_failure = 0;

bool IsBindFailure(std::string_view message) {
  return message.find("Address already in use") != std::string_view::npos ||
         message.find("No address added") != std::string_view::npos;
}

void Route(gpr_log_func_args* args) {
  if (args == nullptr || args->message == nullptr) return;
  Line line = Convert(*args);
  // Held through the write, so ~LogRoute waits for a record in progress and the RecordLog may be
  // destroyed once it returns.
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_records != nullptr) {
    g_records->Write(line.level, line.message, line.fields);
    return;
  }
  WriteAll(kStderrFd, FormatRecord(line.level, line.message,
                                   LocalTimestamp(std::chrono::system_clock::now()), line.fields));
}

}  // namespace

Level LevelOf(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      return Level::kDebug;
    case GPR_LOG_SEVERITY_INFO:
      return Level::kInfo;
    case GPR_LOG_SEVERITY_ERROR:
      return Level::kError;
  }
  return Level::kError;
}

Line Convert(const gpr_log_func_args& args) {
  Line line{LevelOf(args.severity), args.message != nullptr ? args.message : "", {}};
  if (line.level == Level::kError && t_expect_bind_failure > 0 && IsBindFailure(line.message)) {
    line.level = Level::kDebug;
  }
  std::string_view file = args.file != nullptr ? args.file : "";
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  if (!file.empty()) {
    line.fields.push_back({"source", std::string(file) + ":" + std::to_string(args.line)});
  }
  return line;
}

LogRoute::LogRoute(RecordLog* records) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_records = records;
  }
  // Installed after g_records is set, so the first routed line already finds its log.
  gpr_set_log_function(Route);
}

LogRoute::~LogRoute() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Route stays installed as gRPC's log function; a null pointer sends later lines down its stderr
  // branch.
  g_records = nullptr;
}

ExpectBindFailure::ExpectBindFailure() { ++t_expect_bind_failure; }
ExpectBindFailure::~ExpectBindFailure() { --t_expect_bind_failure; }

}  // namespace nv::plugin::grpclog
