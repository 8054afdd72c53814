/*
 * Turns frame headers into their 12 wire bytes and back, and cuts a growing byte string into
 * frames. Encoding checks nothing; the rules for incoming headers sit in DecodeHeader, which
 * FrameParser and the session's reader both call. FrameParser moves an offset through its buffer,
 * and does so only when a whole frame has arrived.
 */
#include "plugin/netrpc/yamux/frame.h"

#include <fmt/format.h>

namespace nv::plugin::netrpc::yamux {

namespace {

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

void Put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// Big-endian: the bytes 00 04 00 00 give 0x00040000, or 262144. Without the cast to uint8_t, a
// byte of 0x80 or more would sign-extend over the higher bits where char is signed.
uint32_t Get(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

}  // namespace

std::string EncodeHeader(const Header& h) {
  std::string out;
  out.reserve(kHeaderSize);
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(h.type));
  Put16(&out, h.flags);
  Put32(&out, h.stream_id);
  Put32(&out, h.length);
  return out;
}

nv::Error DecodeHeader(std::string_view bytes, Header* out) {
  uint8_t version = static_cast<uint8_t>(bytes[0]);
  uint8_t type = static_cast<uint8_t>(bytes[1]);
  Header h;
  h.flags = static_cast<uint16_t>(Get(bytes, 2, 2));
  h.stream_id = Get(bytes, 4, 4);
  h.length = Get(bytes, 8, 4);
  if (version != kVersion)
    return nv::Error::Failure(fmt::format("yamux: unsupported protocol version {}", version));
  if (type > static_cast<uint8_t>(FrameType::kGoAway)) {
    return nv::Error::Failure(fmt::format("yamux: invalid message type {}", type));
  }
  h.type = static_cast<FrameType>(type);
  if (h.flags & ~(kFlagSyn | kFlagAck | kFlagFin | kFlagRst)) {
    return nv::Error::Failure(fmt::format("yamux: unknown flags {:#x}", h.flags));
  }
  bool session_frame = h.type == FrameType::kPing || h.type == FrameType::kGoAway;
  if (session_frame && h.stream_id != 0) {
    return nv::Error::Failure(fmt::format("yamux: {} frame for stream {}; it belongs to stream 0",
                                          h.type == FrameType::kPing ? "ping" : "go away",
                                          h.stream_id));
  }
  if (!session_frame && h.stream_id == 0) {
    return nv::Error::Failure(fmt::format("yamux: {} frame for stream 0",
                                          h.type == FrameType::kData ? "data" : "window update"));
  }
  // 262144 bytes pass and 262145 fail, which also bounds what a caller allocates for a payload on
  // the strength of the header alone.
  if (h.type == FrameType::kData && h.length > kInitialWindow) {
    return nv::Error::Failure(
        fmt::format("yamux: data frame of {} bytes exceeds the receive window of {}", h.length,
                    kInitialWindow));
  }
  *out = h;
  return {};
}

FrameParser::Status FrameParser::Next(Header* header, std::string* payload, nv::Error* error) {
  if (failed_) {
    *error = nv::Error::Failure("yamux: frame parser stopped after an error");
    return Status::kError;
  }
  if (buffer_.size() - pos_ < kHeaderSize) return Status::kNeedMore;
  Header h;
  if (nv::Error e = DecodeHeader(std::string_view(buffer_).substr(pos_, kHeaderSize), &h);
      !e.ok()) {
    failed_ = true;
    *error = e;
    return Status::kError;
  }
  // For other types the length is a value and not a byte count; skipping that many bytes would
  // swallow the frames that follow.
  size_t body = h.type == FrameType::kData ? h.length : 0;
  // pos_ has not moved, so the next call decodes this same header again.
  if (buffer_.size() - pos_ - kHeaderSize < body) return Status::kNeedMore;
  payload->assign(buffer_, pos_ + kHeaderSize, body);
  pos_ += kHeaderSize + body;
  // Erasing shifts the unread rest to the front, so it waits for more than 1 MiB of consumed
  // bytes.
  if (pos_ > (1u << 20)) {  // drop consumed bytes now and then
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  *header = h;
  return Status::kFrame;
}

}  // namespace nv::plugin::netrpc::yamux
