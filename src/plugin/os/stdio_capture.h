// Capture of what the program writes to its standard output and standard
// error once the handshake is done: both descriptors are pointed at internal
// pipes, and reader threads queue the bytes in a CapturedStdio for the
// protocol code to forward to the host. CapturedStdio is thread-safe;
// StdioCapture is driven by the one thread that runs the plug-in server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin {

enum class StdioChannel { kStdout = 1, kStderr = 2 };

struct StdioChunk {
  StdioChannel channel = StdioChannel::kStdout;
  std::string data;
};

// The queue between the pipe readers and whoever forwards to the host. It
// holds at most about `capacity` bytes: a writer beyond that waits, so a
// program that floods its output is slowed to the host's pace, as with any
// pipe, instead of growing without bound.
class CapturedStdio {
 public:
  explicit CapturedStdio(size_t capacity = size_t{1} << 20) : capacity_(capacity) {}

  // Queues a chunk, waiting while the queue is full. Returns false (and
  // queues nothing) once Close has been called; the caller then keeps the
  // bytes itself.
  bool Push(StdioChunk chunk);

  // The oldest queued chunk, of channel `only` when given. Waits up to
  // `wait` for one; nullopt when none came in time or the queue is closed.
  std::optional<StdioChunk> Pop(std::optional<StdioChannel> only, std::chrono::milliseconds wait);

  // Ends forwarding: wakes every waiter and returns what was still queued.
  std::vector<StdioChunk> Close();

  bool closed() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<StdioChunk> queue_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

class StdioCapture {
 public:
  StdioCapture() = default;
  StdioCapture(const StdioCapture&) = delete;
  StdioCapture& operator=(const StdioCapture&) = delete;
  ~StdioCapture() { Stop(); }

  // Creates the two pipes. On failure returns the system's reason.
  nv::Error Prepare();

  // Points descriptors 1 and 2 at the pipes and starts the readers, which
  // queue into `sink`. `real_stdout`/`real_stderr` are the process's original
  // descriptors (duplicates that outlive the capture): bytes that arrive
  // after `sink` is closed go there, so nothing written is lost.
  // REQUIRES: Prepare succeeded; `sink` outlives Stop.
  void Start(CapturedStdio* sink, int real_stdout, int real_stderr);

  // Restores descriptors 1 and 2 to the real ones, waits for the readers to
  // drain the pipes, and writes whatever `sink` still held to the real
  // descriptors. Idempotent.
  void Stop();

 private:
  // Points descriptors 1 and 2 at `out` and `err` (and, on Windows, the
  // process's standard handles with them). Each system's twin.
  static void PointStandardStreams(int out, int err);

  void ReadLoop(int fd, StdioChannel channel);
  // Hands a chunk read from the pipes to the sink, or, once the sink is
  // closed, straight to the real stream it was meant for.
  void Forward(StdioChunk chunk);
  // Closes the sink, writes what it still held to the real streams and
  // flushes the C and C++ streams, before the descriptors are put back.
  void DrainAndFlush();

  Fd out_read_, out_write_, err_read_, err_write_;
  CapturedStdio* sink_ = nullptr;
  int real_stdout_ = -1;
  int real_stderr_ = -1;
  std::thread out_reader_, err_reader_;
  bool started_ = false;
};

}  // namespace nv::plugin
