/*
 * Formats log messages and delivers them to one process-wide sink, or to standard error when none
 * is set. A message gets its level from its leading marker and its object label from a per-thread
 * chain of scopes, and is then delivered under a mutex that also guards replacing the sink. That
 * mutex is not recursive, so a sink must not log or replace the sink itself.
 */
#include "util/log.h"

#include <array>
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

LogEntrySink& Sink() {
  static LogEntrySink sink;
  return sink;
}

// Head of this thread's chain of live LogObjects, linked through outer_; null when there is none.
thread_local const LogObject* t_object = nullptr;

// Through the C library's unbuffered stderr, which writes to descriptor 2 on
// every system.
void WriteStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string GoStyleLine(const LogEntry& entry) {
  std::string line = LogTimestamp();
  line.append(entry.text);
  line.push_back('\n');
  return line;
}

}  // namespace

constexpr std::array<std::pair<std::string_view, LogLevel>, 5> kMarkers = {{
    {"[TRACE]", LogLevel::kTrace},
    {"[DEBUG]", LogLevel::kDebug},
    {"[INFO]", LogLevel::kInfo},
    {"[WARN]", LogLevel::kWarn},
    {"[ERROR]", LogLevel::kError},
}};

// The marker must be the very start: " [WARN] x" and "[warn] x" both give an empty view.
std::string_view MarkerOf(std::string_view message) {
  for (const auto& [marker, level] : kMarkers) {
    if (message.substr(0, marker.size()) == marker) return marker;
  }
  return {};
}

LogLevel LevelOfMessage(std::string_view message) {
  for (const auto& [marker, level] : kMarkers) {
    if (message.substr(0, marker.size()) == marker) return level;
  }
  return LogLevel::kDebug;
}

void SetLogSink(LogSink sink) {
  if (!sink) {
    // Wrapping an empty function in the lambda below would make a sink that counts as set and
    // throws when called.
    SetLogEntrySink(nullptr);
    return;
  }
  SetLogEntrySink([sink = std::move(sink)](const LogEntry& entry) { sink(GoStyleLine(entry)); });
}

void SetLogEntrySink(LogEntrySink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = ToLocalTime(now).tm;
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  // The text takes 20 characters for a four-digit year, well within the buffer.
  return std::string(buf, n);
}

void Log(std::string_view message) {
  // Drops one line break only, so "a\n\n" keeps an inner one.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string text(message);
  // Outside the lock: the label reads the caller's own data.
  if (std::string object = CurrentLogObject(); !object.empty()) {
    text += " (for " + object + ")";
  }
  // The entry views `text`, so a sink that keeps the message beyond its call must copy it.
  const LogEntry entry{LevelOfMessage(message), text};
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(entry);
  } else {
    WriteStderr(GoStyleLine(entry));
  }
}

LogObject::LogObject(std::function<std::string()> label)
    : label_(std::move(label)), outer_(t_object) {
  t_object = this;
}

// Restoring the outer scope is right only if scopes end in reverse order of their creation.
LogObject::~LogObject() { t_object = outer_; }

std::string CurrentLogObject() {
  if (t_object == nullptr || !t_object->label_) return "";
  return t_object->label_();
}

}  // namespace nv
