// One accepted connection to the host, as a plain byte stream, so that
// protocol code above needs no socket calls of its own.
// A Connection is the one owner of its socket. It may be read by one thread
// and written by others at the same time; Shutdown may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "plugin/io/byte_stream.h"
#include "plugin/io/stopper.h"
#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin {

class Connection final : public ByteStream {
 public:
  // Takes over the connected socket `fd`.
  explicit Connection(Fd fd);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what is available, up to `n` bytes, waiting for at least one.
  // `*got` is 0 at the end of the stream: the host closed it, or Shutdown
  // was called (then also when bytes were still waiting).
  nv::Error Read(char* buf, size_t n, size_t* got) override;

  // Writes all of `data`. Concurrent writers are serialised.
  nv::Error Write(std::string_view data) override;
  // As Write, but fails once the host has taken no bytes for `idle_limit`
  // (it stopped reading). A negative limit waits without one.
  nv::Error Write(std::string_view data, std::chrono::milliseconds idle_limit);

  // Ends our direction: the host reads end of stream; later Writes fail.
  void Close() override;

  // Ends both directions: a pending or later Read returns the end of the
  // stream, a pending or later Write fails, and the host reads end of stream.
  void Shutdown();

 private:
  Fd fd_;
  // Raised by Shutdown; wakes the reader and a writer waiting for room.
  Stopper stop_;
  std::mutex write_mu_;

  static constexpr std::chrono::milliseconds kNoLimit{-1};
};

}  // namespace nv::plugin
