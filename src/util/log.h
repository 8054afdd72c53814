// The process-wide logger: Go-style lines ("2006/01/02 15:04:05 message\n",
// local time) written whole to one sink, standard error by default. The
// plug-in server points the sink at the real standard error before it
// redirects the program's own stdout/stderr. Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nv {

// Receives each complete line, its closing line break included.
using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function restores standard error.
void SetLogSink(LogSink sink);

// Writes one line: the local date and time, a space, the message.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// "2006/01/02 15:04:05 " for the current local time.
std::string LogTimestamp();

}  // namespace nv
