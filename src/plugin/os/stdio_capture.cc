#include "plugin/os/stdio_capture.h"

#include <cstdio>
#include <iostream>

// CapturedStdio, and StdioCapture as every system runs it; the one step that
// differs, pointing the standard streams, is in stdio_capture_posix.cc and
// stdio_capture_win.cc.

namespace nv::plugin {

bool CapturedStdio::Push(StdioChunk chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  // A chunk larger than the whole capacity is still let in when the queue is
  // empty; otherwise it could never pass.
  changed_.wait(lock,
                [&] { return closed_ || bytes_ == 0 || bytes_ + chunk.data.size() <= capacity_; });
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

nv::Error StdioCapture::Prepare() {
  if (nv::Error e = MakePipe(&out_read_, &out_write_); !e.ok()) return e;
  return MakePipe(&err_read_, &err_write_);
}

void StdioCapture::Start(CapturedStdio* sink, int real_stdout, int real_stderr) {
  sink_ = sink;
  real_stdout_ = real_stdout;
  real_stderr_ = real_stderr;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // On POSIX, dup2 clears close-on-exec on 1 and 2, as standard descriptors
  // should be.
  PointStandardStreams(out_write_.get(), err_write_.get());
  // From here on descriptors 1 and 2 are the pipes' only writers, so the
  // readers see the end of the pipe as soon as they are restored.
  out_write_.Reset();
  err_write_.Reset();
  out_reader_ = std::thread([this] { ReadLoop(out_read_.get(), StdioChannel::kStdout); });
  err_reader_ = std::thread([this] { ReadLoop(err_read_.get(), StdioChannel::kStderr); });
  started_ = true;
}

void StdioCapture::ReadLoop(int fd, StdioChannel channel) {
  char buf[4096];
  while (true) {
    const long n = ReadSome(fd, buf, sizeof buf);
    if (n <= 0) return;  // the end of the pipe: every writer is closed
    Forward({channel, std::string(buf, static_cast<size_t>(n))});
  }
}

void StdioCapture::Stop() {
  if (!started_) return;
  started_ = false;
  DrainAndFlush();
  PointStandardStreams(real_stdout_, real_stderr_);
  out_reader_.join();
  err_reader_.join();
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
