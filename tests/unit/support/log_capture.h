// Captures the process's log lines for the life of the object, without
// their date and time stamp. One at a time (it takes the log sink); the
// lines may be read while other threads log.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log.h"

namespace nv::nvtest {

class LogCapture {
 public:
  LogCapture() {
    nv::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // Drop the "2006/01/02 15:04:05 " stamp and the closing line break.
      std::string s(line.size() > 20 ? line.substr(20) : line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines_.push_back(std::move(s));
    });
  }
  ~LogCapture() { nv::SetLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace nv::nvtest
