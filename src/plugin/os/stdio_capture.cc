#include "plugin/os/stdio_capture.h"

#include <cstdio>
#include <iostream>

// CapturedStdio, and the parts of StdioCapture that every system shares; the
// rest of StdioCapture is in stdio_capture_posix.cc and stdio_capture_win.cc.

namespace nv::plugin {

bool CapturedStdio::Push(StdioChunk chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  // A chunk larger than the whole capacity is still let in when the queue is
  // empty; otherwise it could never pass.
  changed_.wait(lock, [&] {
    return closed_ || bytes_ == 0 || bytes_ + chunk.data.size() <= capacity_;
  });
  if (closed_) return false;
  bytes_ += chunk.data.size();
  queue_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

std::optional<StdioChunk> CapturedStdio::Pop(std::optional<StdioChannel> only,
                                             std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  auto match = [&] {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!only || it->channel == *only) return it;
    }
    return queue_.end();
  };
  auto it = queue_.end();
  changed_.wait_for(lock, wait, [&] {
    it = match();
    return closed_ || it != queue_.end();
  });
  if (closed_ || it == queue_.end()) return std::nullopt;
  StdioChunk chunk = std::move(*it);
  queue_.erase(it);
  bytes_ -= chunk.data.size();
  changed_.notify_all();
  return chunk;
}

std::vector<StdioChunk> CapturedStdio::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  std::vector<StdioChunk> rest(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  queue_.clear();
  bytes_ = 0;
  changed_.notify_all();
  return rest;
}

bool CapturedStdio::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void StdioCapture::Forward(StdioChunk chunk) {
  const int real = chunk.channel == StdioChannel::kStdout ? real_stdout_ : real_stderr_;
  if (!sink_->Push(chunk)) WriteAll(real, chunk.data);
}

void StdioCapture::DrainAndFlush() {
  for (const StdioChunk& c : sink_->Close()) {
    WriteAll(c.channel == StdioChannel::kStdout ? real_stdout_ : real_stderr_, c.data);
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace nv::plugin
