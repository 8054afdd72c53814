// Conn: a bidirectional byte stream (a yamux stream in production, a fake in
// tests) on which net/rpc and the mux broker run. Implementations must allow
// one reader and any number of writers at the same time.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace nv::plugin::netrpc {

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads up to `n` bytes into `buf`, blocking until at least one arrives.
  // `*got` is 0 at the end of the stream (the error is then empty).
  virtual nv::Error Read(char* buf, size_t n, size_t* got) = 0;
  // Writes all of `data` (may return before the peer has read it).
  virtual nv::Error Write(std::string_view data) = 0;
  // Ends our direction of the stream; the peer reads end of stream.
  virtual void Close() = 0;
};

// Reads exactly `n` bytes; `*at_end` is set when the stream ended before the
// first byte (a clean end rather than a truncated record).
nv::Error ReadFull(Conn& conn, char* buf, size_t n, bool* at_end);

}  // namespace nv::plugin::netrpc
