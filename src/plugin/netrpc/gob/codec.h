// gob::Encoder and gob::Decoder: one of each per stream and direction, since
// gob defines each type once per stream and refers to it by id afterwards.
// Neither is thread-safe; the net/rpc layer serializes its writes and reads
// from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/netrpc/gob/type.h"
#include "plugin/netrpc/gob/value.h"
#include "util/error.h"

namespace nv::plugin::netrpc::gob {

// Appends gob messages for values of our own types.
class Encoder {
 public:
  // Appends to `out` the definitions of the types this stream has not seen
  // yet (also those of the concrete types inside interface values), then the
  // message carrying `value` laid out as `type`. On failure (the value does
  // not fit the type, or names an interface type nobody registered) nothing is
  // appended and the encoder is unchanged.
  nv::Error Encode(const TypePtr& type, const Value& value, std::string* out);

 private:
  std::map<const Type*, int64_t> ids_;  // types defined on this stream
  std::vector<TypePtr> retained_;       // keeps those addresses from being reused
  int64_t next_id_ = 65;
};

// Where the decoder reads from: fills exactly `n` bytes or fails. `*at_end`
// is set when the source ended before the first byte.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual nv::Error ReadFull(char* buf, size_t n, bool* at_end) = 0;
};

// A ByteSource over bytes in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  nv::Error ReadFull(char* buf, size_t n, bool* at_end) override;
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

struct DecoderLimits {
  size_t max_message_bytes = 64u << 20;
  size_t max_types = 4096;
  int max_depth = 128;
  // Values built or allocated per Decode call, so that a message cannot make
  // us build a tree far larger than itself.
  size_t max_values = 2u << 20;
};

// Reads gob values of any type into generic Values, remembering the stream's
// type definitions.
class Decoder {
 public:
  explicit Decoder(ByteSource* source, DecoderLimits limits = {})
      : source_(source), limits_(limits) {}

  // Reads the next value. Structs come back as kStruct with the fields that
  // were sent, named as the sender names them. Returns an error for malformed
  // input; `*at_end` (optional) tells a clean end of stream before a value
  // from a failure. After an error the stream is out of step: stop reading.
  nv::Error Decode(Value* out, bool* at_end = nullptr);

  // A type definition as received.
  struct WireType {
    enum class Kind { kArray, kSlice, kStruct, kMap, kGobEncoder } kind;
    std::string name;
    int64_t elem = 0;
    int64_t key = 0;
    int64_t length = 0;
    std::vector<std::pair<std::string, int64_t>> fields;
  };

 private:
  nv::Error NextMessage(bool* at_end);
  // Where a type id is read: before a top-level value, or before the
  // concrete value inside an interface.
  enum class TypePlace { kTopLevel, kInInterface };
  nv::Error TypeSequence(TypePlace place, int64_t* id, bool* at_end);
  nv::Error ReadTypeDefinition(int64_t id);
  nv::Error TopLevelValue(int64_t id, Value* out, int depth);
  nv::Error FieldValue(int64_t id, Value* out, int depth);
  nv::Error StructValue(const WireType& wire, Value* out, int depth);
  nv::Error InterfaceValue(Value* out, int depth);
  const WireType* Lookup(int64_t id) const;

  ByteSource* source_;
  DecoderLimits limits_;
  std::map<int64_t, WireType> types_;
  std::string message_;  // the current message
  size_t pos_ = 0;       // read position within message_
  size_t values_ = 0;    // values built by the current Decode
};

// The primitive encodings (unsigned, signed, float), exposed for tests.
void AppendUint(std::string* out, uint64_t u);
void AppendInt(std::string* out, int64_t i);
void AppendFloat(std::string* out, double d);

}  // namespace nv::plugin::netrpc::gob
