// ByteStream: a bidirectional byte stream, the one interface that the
// protocol code reads and writes: the host's connection (plugin::Connection),
// a yamux stream over it, or a fake in tests. Implementations allow one
// reader and any number of writers at the same time.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace nv::plugin {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `n` bytes into `buf`, blocking until at least one arrives.
  // `*got` is 0 at the end of the stream (the error is then empty).
  virtual nv::Error Read(char* buf, size_t n, size_t* got) = 0;
  // Writes all of `data` (may return before the peer has read it).
  virtual nv::Error Write(std::string_view data) = 0;
  // Ends our direction of the stream; the peer reads end of stream.
  virtual void Close() = 0;
};

// Reads until `n` bytes have arrived or the stream ends: `*got` is n, or
// less at the end of the stream. Fails only when a read fails (`*got` then
// counts the bytes before it).
nv::Error ReadFull(ByteStream& in, char* buf, size_t n, size_t* got);

// ReadFull for a record of exactly `n` bytes: a short read is an error,
// "end of stream" before the first byte (then `*at_end` is set, a clean end
// rather than a truncated record) or "stream ended inside a record".
nv::Error ReadExactly(ByteStream& in, char* buf, size_t n, bool* at_end);

}  // namespace nv::plugin
