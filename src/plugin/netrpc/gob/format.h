// Constants of Go's gob wire format, shared by the encoder and the decoder.
// Constant data only; thread-safe.
//
// The format in brief. A stream is a sequence of messages, each an unsigned
// byte count followed by that many bytes. A message holds either a type
// definition (a negative type id and a wireType value describing a slice,
// array, map, struct or GobEncoder type) or a value (a non-negative type id
// and the value's encoding). Type ids below 65 are fixed; higher ids are
// defined by the sender once per stream before first use, in any order.
//
// Unsigned integers below 128 are one byte; larger ones are a byte holding the
// negated byte count, then the big-endian bytes. Signed integers shift left by
// one with the low bit saying "complement". Floats are the byte-reversed
// IEEE-754 bits sent as an unsigned integer. Strings and byte slices are a
// count and the bytes; slices and arrays a count and the elements; maps a count
// and key/element pairs. A struct is a run of (field-number delta, value)
// pairs ended by a zero delta; zero-valued fields are left out. A top-level
// value that is not a struct is sent as a struct of one field: a zero delta,
// then the value. An interface value is the registered name of its concrete
// type (empty for nil), the concrete type id, a byte count, and the value in
// top-level form.
#pragma once

#include <cstdint>

namespace nv::plugin::netrpc::gob::format {

inline constexpr int64_t kBoolId = 1;
inline constexpr int64_t kIntId = 2;
inline constexpr int64_t kUintId = 3;
inline constexpr int64_t kFloatId = 4;
inline constexpr int64_t kBytesId = 5;
inline constexpr int64_t kStringId = 6;
inline constexpr int64_t kComplexId = 7;
inline constexpr int64_t kInterfaceId = 8;
// The types that describe types; their layout is fixed by Go.
inline constexpr int64_t kWireTypeId = 16;
inline constexpr int64_t kArrayTypeId = 17;
inline constexpr int64_t kCommonTypeId = 18;
inline constexpr int64_t kSliceTypeId = 19;
inline constexpr int64_t kStructTypeId = 20;
inline constexpr int64_t kFieldTypeId = 21;
inline constexpr int64_t kFieldTypeSliceId = 22;
inline constexpr int64_t kMapTypeId = 23;
inline constexpr int64_t kGobEncoderTypeId = 24;
// The lowest id a sender may define; Go's encoders start at 65.
inline constexpr int64_t kFirstUserId = 64;

// wireType's field numbers.
inline constexpr int kWireArray = 0;
inline constexpr int kWireSlice = 1;
inline constexpr int kWireStruct = 2;
inline constexpr int kWireMap = 3;
inline constexpr int kWireGobEncoder = 4;
inline constexpr int kWireBinaryMarshaler = 5;
inline constexpr int kWireTextMarshaler = 6;

}  // namespace nv::plugin::netrpc::gob::format
