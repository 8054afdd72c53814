/*
 * Builds an exact-length read on top of Conn's partial reads, separating a stream that ends before
 * the first byte from one cut off midway.
 */
#include "plugin/netrpc/conn.h"

namespace nv::plugin::netrpc {

nv::Error ReadFull(Conn& conn, char* buf, size_t n, bool* at_end) {
  *at_end = false;
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    if (nv::Error e = conn.Read(buf + done, n - done, &got); !e.ok()) return e;
    if (got == 0) {
      *at_end = done == 0;
      return nv::Error::Failure(done == 0 ? "end of stream" : "stream ended inside a record");
    }
    done += got;
  }
  return {};
}

}  // namespace nv::plugin::netrpc
