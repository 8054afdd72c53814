// The process-wide logger. Each message carries its level as the host's
// plug-in client reads it: a leading "[TRACE]", "[DEBUG]", "[INFO]", "[WARN]"
// or "[ERROR]", debug without one. By default a message becomes a Go-style
// line ("2006/01/02 15:04:05 message\n", local time) on standard error; the
// plug-in server installs an entry sink instead, which writes each message
// in the form its host reads the level from. Safe to call from any thread.
//
// Process-wide on purpose: the process has one real standard error, and the
// host reads it for every provider instance the process serves; the form of
// a line depends on the protocol, which the process settles once at start;
// and the host, not the provider, filters by level (TF_LOG). Nothing here
// differs between instances: what a line is about comes from the calling
// thread's LogObject, not from the sink.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nv {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// The level of a message by its leading marker, as the host reads it: only
// the exact upper-case markers count, and a message without one is debug.
LogLevel LevelOfMessage(std::string_view message);
// The marker a message opens with ("[WARN]"), or "" when it has none.
std::string_view MarkerOf(std::string_view message);

// One message as the logger hands it to an entry sink.
struct LogEntry {
  LogLevel level;
  // The message, its marker kept and the object it is about appended (see
  // LogObject), without a closing line break; it may hold inner ones.
  std::string_view text;
};

// Receives each complete line, its closing line break included.
using LogSink = std::function<void(std::string_view line)>;
using LogEntrySink = std::function<void(const LogEntry& entry)>;

// Replaces the sink with one that receives Go-style lines; an empty
// function restores standard error.
void SetLogSink(LogSink sink);
// Replaces the sink with one that receives the entries themselves; an empty
// function restores standard error.
void SetLogEntrySink(LogEntrySink sink);

// Writes one message (a closing line break is dropped).
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// "2006/01/02 15:04:05 " for the current local time.
std::string LogTimestamp();

// While one lives, the messages that its thread logs end with the object
// they are about, as " (for <label>)", so that the lines of calls running
// side by side can be told apart. `label` is called for each message (the
// object's name or identifier may change meanwhile, as a create sets it)
// and an empty result adds nothing. The innermost one on a thread counts;
// each must end on the thread that made it, and `label` must stay callable
// while it lives.
class LogObject {
 public:
  explicit LogObject(std::function<std::string()> label);
  ~LogObject();
  LogObject(const LogObject&) = delete;
  LogObject& operator=(const LogObject&) = delete;

 private:
  std::function<std::string()> label_;
  const LogObject* outer_;
  friend std::string CurrentLogObject();
};

// The label of the calling thread's innermost LogObject, or "".
std::string CurrentLogObject();

}  // namespace nv
