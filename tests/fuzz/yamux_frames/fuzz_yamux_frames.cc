// Fuzz target: the yamux frame parser splits arbitrary bytes, fed in pieces,
// into frames or stops with a clear error; frames it accepts re-encode to the
// same header bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/netrpc/yamux/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace yamux = nv::plugin::netrpc::yamux;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  yamux::FrameParser parser;
  size_t step = size > 0 ? (data[0] % 17) + 1 : 1;
  for (size_t at = 0; at < input.size(); at += step) {
    parser.Feed(input.substr(at, step));
    for (;;) {
      yamux::Header h;
      std::string payload;
      nv::Error e;
      auto st = parser.Next(&h, &payload, &e);
      if (st == yamux::FrameParser::Status::kError) {
        if (e.message().empty()) std::abort();
        return 0;
      }
      if (st == yamux::FrameParser::Status::kNeedMore) break;
      yamux::Header again;
      if (!yamux::DecodeHeader(yamux::EncodeHeader(h), &again).ok() || !(again == h)) std::abort();
      if (h.type == yamux::FrameType::kData && payload.size() != h.length) std::abort();
    }
  }
  return 0;
}
