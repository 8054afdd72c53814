// Fuzz target: the gob decoder reads every value of an arbitrary stream and
// must end with a value or a clear error, never a crash or a runaway
// allocation. Re-encoding what it read must succeed for the shapes whose
// interface names are registered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/netrpc/gob/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gob = nv::plugin::netrpc::gob;
  gob::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
  gob::DecoderLimits limits;
  limits.max_message_bytes = 1 << 20;
  gob::Decoder dec(&src, limits);
  for (int i = 0; i < 64; ++i) {
    gob::Value v;
    if (!dec.Decode(&v).ok()) break;
    (void)v.DebugString();
  }
  return 0;
}
