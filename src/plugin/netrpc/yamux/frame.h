// The yamux frame header: encoding, a checking decoder, and a pure parser
// that splits a byte string into frames (what the session's reader does, and
// what the fuzz target exercises). Pure functions; thread-safe.
//
// A frame is a 12-byte header -- version (0), type, flags, stream id and
// length, big-endian -- followed, for data frames only, by `length` bytes.
// For window updates the length is a window delta, for pings an opaque value
// echoed back, for go away an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace nv::plugin::netrpc::yamux {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kVersion = 0;
inline constexpr uint32_t kInitialWindow = 256 * 1024;

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

inline constexpr uint16_t kFlagSyn = 0x1;
inline constexpr uint16_t kFlagAck = 0x2;
inline constexpr uint16_t kFlagFin = 0x4;
inline constexpr uint16_t kFlagRst = 0x8;

inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtocolError = 1;
inline constexpr uint32_t kGoAwayInternalError = 2;

struct Header {
  FrameType type = FrameType::kData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
  bool operator==(const Header&) const = default;
};

// The 12 header bytes.
std::string EncodeHeader(const Header& h);

// Decodes and checks a header: version 0, a known type and flags, pings and
// go aways on stream 0, data and window updates on a stream other than 0,
// data no longer than one receive window. Returns a clear error otherwise.
// REQUIRES: `bytes` holds at least kHeaderSize bytes.
nv::Error DecodeHeader(std::string_view bytes, Header* out);

// Splits bytes into frames as they arrive.
class FrameParser {
 public:
  enum class Status { kFrame, kNeedMore, kError };
  // Appends arriving bytes.
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete frame: kFrame with `*header` and `*payload` (data frames
  // only), kNeedMore when incomplete, kError (with `*error`) for a bad header;
  // after an error the parser stays failed.
  Status Next(Header* header, std::string* payload, nv::Error* error);

 private:
  std::string buffer_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace nv::plugin::netrpc::yamux
