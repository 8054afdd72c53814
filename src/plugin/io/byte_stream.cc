/*
 * Repeats ByteStream::Read, which may return fewer bytes than asked, until a buffer is full, and
 * tells a clean end from a truncated record.
 */
#include "plugin/io/byte_stream.h"

namespace nv::plugin {

nv::Error ReadFull(ByteStream& in, char* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t r = 0;
    if (nv::Error e = in.Read(buf + *got, n - *got, &r); !e.ok()) return e;
    if (r == 0) break;
    *got += r;
  }
  return {};
}

nv::Error ReadExactly(ByteStream& in, char* buf, size_t n, bool* at_end) {
  *at_end = false;
  size_t got = 0;
  if (nv::Error e = ReadFull(in, buf, n, &got); !e.ok()) return e;
  if (got == n) return {};
  *at_end = got == 0;
  return nv::Error::Failure(got == 0 ? "end of stream" : "stream ended inside a record");
}

}  // namespace nv::plugin
