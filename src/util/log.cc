#include "util/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "util/local_time.h"

namespace nv {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Through the C library's unbuffered stderr, which writes to descriptor 2 on
// every system.
void WriteStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = ToLocalTime(now).tm;
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void Log(std::string_view message) {
  std::string line = LogTimestamp();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
  } else {
    WriteStderr(line);
  }
}

}  // namespace nv
