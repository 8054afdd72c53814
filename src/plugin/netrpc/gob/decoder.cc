// The gob decoder: reads type definitions and values of any shape into
// generic Values, checking every count against the bytes actually present.
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "plugin/netrpc/gob/codec.h"
#include "plugin/netrpc/gob/format.h"

namespace nv::plugin::netrpc::gob {

// A request for zero bytes succeeds even when the input is used up. Otherwise the end counts as
// clean only if no byte was left when the call began.
nv::Error MemorySource::ReadFull(char* buf, size_t n, bool* at_end) {
  *at_end = false;
  if (n == 0) return {};
  if (pos_ == data_.size()) {
    *at_end = true;
    return nv::Error::Failure("gob: end of input");
  }
  if (data_.size() - pos_ < n) {
    // A short read uses up what was left, so remaining() becomes 0 and the next non-empty read
    // reports a clean end.
    pos_ = data_.size();
    return nv::Error::Failure("gob: unexpected end of input");
  }
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return {};
}

namespace {

using WireType = Decoder::WireType;

nv::Error Corrupt(std::string_view what) {
  return nv::Error::Failure(fmt::format("gob: {}", what));
}

// The fixed layouts of the types that describe types.
const std::map<int64_t, WireType>& BootstrapTypes() {
  // Built on first use and never freed, so the references and pointers that Lookup hands out stay
  // valid until the process exits.
  static const auto* table = [] {
    using K = WireType::Kind;
    auto* m = new std::map<int64_t, WireType>();
    (*m)[format::kWireTypeId] = {K::kStruct,
                                 "wireType",
                                 0,
                                 0,
                                 0,
                                 {{"ArrayT", format::kArrayTypeId},
                                  {"SliceT", format::kSliceTypeId},
                                  {"StructT", format::kStructTypeId},
                                  {"MapT", format::kMapTypeId},
                                  {"GobEncoderT", format::kGobEncoderTypeId},
                                  {"BinaryMarshalerT", format::kGobEncoderTypeId},
                                  {"TextMarshalerT", format::kGobEncoderTypeId}}};
    (*m)[format::kArrayTypeId] = {
        K::kStruct,
        "arrayType",
        0,
        0,
        0,
        {{"CommonType", format::kCommonTypeId}, {"Elem", format::kIntId}, {"Len", format::kIntId}}};
    (*m)[format::kCommonTypeId] = {
        K::kStruct, "CommonType", 0, 0, 0, {{"Name", format::kStringId}, {"Id", format::kIntId}}};
    (*m)[format::kSliceTypeId] = {
        K::kStruct, "sliceType", 0,
        0,          0,           {{"CommonType", format::kCommonTypeId}, {"Elem", format::kIntId}}};
    (*m)[format::kStructTypeId] = {
        K::kStruct, "structType",
        0,          0,
        0,          {{"CommonType", format::kCommonTypeId}, {"Field", format::kFieldTypeSliceId}}};
    (*m)[format::kFieldTypeId] = {
        K::kStruct, "fieldType", 0, 0, 0, {{"Name", format::kStringId}, {"Id", format::kIntId}}};
    (*m)[format::kFieldTypeSliceId] = {K::kSlice, "[]*gob.fieldType", format::kFieldTypeId, 0, 0,
                                       {}};
    (*m)[format::kMapTypeId] = {
        K::kStruct,
        "mapType",
        0,
        0,
        0,
        {{"CommonType", format::kCommonTypeId}, {"Key", format::kIntId}, {"Elem", format::kIntId}}};
    (*m)[format::kGobEncoderTypeId] = {
        K::kStruct, "gobEncoderType", 0, 0, 0, {{"CommonType", format::kCommonTypeId}}};
    return m;
  }();
  return *table;
}

// Treats the whole range between the two constants as built-in ids. They have no WireType;
// FieldValue handles them in its switch.
bool IsBasic(int64_t id) { return id >= format::kBoolId && id <= format::kInterfaceId; }

// Any id in the user range passes, defined or not, because a type may refer to itself or to one
// whose definition comes later. A reference that is still undefined is caught by Lookup when a
// value of that type is read.
bool IsValidReference(int64_t id) {
  return IsBasic(id) || (id >= format::kWireTypeId && id <= format::kGobEncoderTypeId) ||
         id >= format::kFirstUserId;
}

// Turns a decoded wireType value into the definition it describes.
nv::Error ToWireType(int64_t id, const Value& wire, WireType* out) {
  // Counts the variants present. Exactly one must be set: a definition with both ArrayT and SliceT
  // reaches 2 and is refused, as is an empty one with 0.
  int described = 0;
  auto common = [&](const Value& inner) {
    out->name = inner.Field("CommonType").Field("Name").AsString();
  };
  if (const Value& a = wire.Field("ArrayT"); !a.is_nil()) {
    ++described;
    out->kind = WireType::Kind::kArray;
    common(a);
    out->elem = a.Field("Elem").AsInt();
    out->length = a.Field("Len").AsInt();
    // FieldValue later casts the length to unsigned to compare it with the received count, so a
    // negative one must not get that far.
    if (out->length < 0) return Corrupt(fmt::format("type {} is an array of negative length", id));
  }
  if (const Value& s = wire.Field("SliceT"); !s.is_nil()) {
    ++described;
    out->kind = WireType::Kind::kSlice;
    common(s);
    out->elem = s.Field("Elem").AsInt();
  }
  if (const Value& s = wire.Field("StructT"); !s.is_nil()) {
    ++described;
    out->kind = WireType::Kind::kStruct;
    common(s);
    for (const Value& f : s.Field("Field").AsList()) {
      int64_t fid = f.Field("Id").AsInt();
      if (!IsValidReference(fid))
        return Corrupt(fmt::format("type {} has a field of invalid type id {}", id, fid));
      out->fields.emplace_back(f.Field("Name").AsString(), fid);
    }
  }
  if (const Value& m = wire.Field("MapT"); !m.is_nil()) {
    ++described;
    out->kind = WireType::Kind::kMap;
    common(m);
    out->key = m.Field("Key").AsInt();
    out->elem = m.Field("Elem").AsInt();
  }
  // All three variants map to one kind, since FieldValue returns their payload as opaque bytes
  // without looking inside.
  for (const char* name : {"GobEncoderT", "BinaryMarshalerT", "TextMarshalerT"}) {
    if (const Value& g = wire.Field(name); !g.is_nil()) {
      ++described;
      out->kind = WireType::Kind::kGobEncoder;
      common(g);
    }
  }
  if (described != 1)
    return Corrupt(fmt::format("type definition {} describes {} types", id, described));
  bool needs_elem = out->kind == WireType::Kind::kArray || out->kind == WireType::Kind::kSlice ||
                    out->kind == WireType::Kind::kMap;
  if (needs_elem && !IsValidReference(out->elem)) {
    return Corrupt(fmt::format("type {} has an invalid element type id {}", id, out->elem));
  }
  if (out->kind == WireType::Kind::kMap && !IsValidReference(out->key)) {
    return Corrupt(fmt::format("type {} has an invalid key type id {}", id, out->key));
  }
  return {};
}

}  // namespace

// Reading primitives from the current message. Each checks the bytes left.
namespace {

// Holds references to the decoder's message_ and pos_, not copies, so even a temporary Reader
// moves the decoder's own position. pos must not exceed buf.size(), or left() would wrap around.
struct Reader {
  const std::string& buf;
  size_t& pos;

  size_t left() const { return buf.size() - pos; }

  // A first byte below 0x80 is the value itself. Any other is a negated byte count, followed by
  // that many bytes, most significant first: FE 01 00 gives 256 - 254 = 2 bytes and the value 256.
  nv::Error Uint(uint64_t* out) {
    if (left() == 0) return Corrupt("unexpected end of message");
    uint8_t b = static_cast<uint8_t>(buf[pos++]);
    if (b < 0x80) {
      *out = b;
      return {};
    }
    size_t n = 256 - b;
    // More than eight bytes would not fit in 64 bits. A first byte of 0x80, for instance, would
    // claim 128.
    if (n > 8) return Corrupt(fmt::format("invalid unsigned integer length {}", n));
    if (left() < n) return Corrupt("unexpected end of message in an integer");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(buf[pos++]);
    *out = v;
    return {};
  }

  // The lowest bit is the sign and the rest the magnitude, complemented for negatives: 6 gives 3,
  // while 5 gives ~2, which is -3.
  nv::Error Int(int64_t* out) {
    uint64_t u = 0;
    if (nv::Error e = Uint(&u); !e.ok()) return e;
    *out = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return {};
  }

  // The sender reverses the eight bytes of the double so that trailing zero bytes need not be
  // sent. This turns them back: 1.0 arrives as 0xF03F, and its low byte 3F becomes the top byte of
  // 0x3FF0000000000000.
  nv::Error Float(double* out) {
    uint64_t u = 0;
    if (nv::Error e = Uint(&u); !e.ok()) return e;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      bits = (bits << 8) | (u & 0xff);
      u >>= 8;
    }
    *out = std::bit_cast<double>(bits);
    return {};
  }

  nv::Error Bytes(std::string* out) {
    uint64_t n = 0;
    if (nv::Error e = Uint(&n); !e.ok()) return e;
    // Checked before the copy, so a false length can neither cause a large allocation nor quietly
    // yield a shorter string.
    if (n > left())
      return Corrupt(
          fmt::format("string of {} bytes exceeds the {} left in the message", n, left()));
    out->assign(buf, pos, n);
    pos += n;
    return {};
  }

  // A count of items that each take at least `min_bytes` bytes.
  nv::Error Count(uint64_t* n, size_t min_bytes) {
    if (nv::Error e = Uint(n); !e.ok()) return e;
    // Divides the bytes left instead of multiplying the count, which could overflow. With 10 bytes
    // left and 2 per item, 5 is the largest count accepted. min_bytes must not be 0.
    if (*n > left() / min_bytes)
      return Corrupt(fmt::format("count {} exceeds the message size", *n));
    return {};
  }
};

}  // namespace

// Returns null for an id without a definition; callers deal with the basic ids first. The pointer
// survives later insertions because std::map does not move its nodes. StructValue depends on this:
// an interface value in one of its fields may add types while it still uses its own definition.
const Decoder::WireType* Decoder::Lookup(int64_t id) const {
  if (id < format::kFirstUserId) {
    const auto& boot = BootstrapTypes();
    auto it = boot.find(id);
    return it == boot.end() ? nullptr : &it->second;
  }
  auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

// Replaces message_ with the next message from the source. Whatever was unread in the old one is
// lost, so TypeSequence calls this only once pos_ has reached the end.
nv::Error Decoder::NextMessage(bool* at_end) {
  uint8_t first = 0;
  bool end = false;
  if (nv::Error e = source_->ReadFull(reinterpret_cast<char*>(&first), 1, &end); !e.ok()) {
    // Only a source that ends before the first length byte can be a clean end; the later failures
    // leave the caller's flag alone.
    if (at_end) *at_end = end;
    return end ? nv::Error::Failure("gob: end of stream") : e;
  }
  uint64_t count = first;
  if (first >= 0x80) {
    size_t n = 256 - first;
    if (n > 8) return Corrupt(fmt::format("invalid message length prefix {}", n));
    unsigned char bytes[8];
    // The end flag is not passed on here: the first prefix byte was already read, so this is a
    // truncated stream.
    if (nv::Error e = source_->ReadFull(reinterpret_cast<char*>(bytes), n, &end); !e.ok()) return e;
    count = 0;
    for (size_t i = 0; i < n; ++i) count = (count << 8) | bytes[i];
  }
  if (count == 0) return Corrupt("empty message");
  // The limit is tested before the resize, so a length prefix alone cannot make us allocate more
  // than max_message_bytes.
  if (count > limits_.max_message_bytes) {
    return Corrupt(fmt::format("message of {} bytes exceeds the limit of {}", count,
                               limits_.max_message_bytes));
  }
  message_.resize(count);
  pos_ = 0;
  if (nv::Error e = source_->ReadFull(message_.data(), count, &end); !e.ok()) {
    return Corrupt("stream ended inside a message");
  }
  return {};
}

// Reads type ids until one is not negative, and returns that one as the type of the value that
// follows. A negative id introduces a definition: -65 defines type 65, and a later 65 announces a
// value of it. New messages are fetched as the current one runs out, so the value may lie in a
// later message than the one the call started in.
nv::Error Decoder::TypeSequence(TypePlace place, int64_t* id, bool* at_end) {
  const bool in_interface = place == TypePlace::kInInterface;
  bool first = true;
  for (;;) {
    if (pos_ == message_.size()) {
      bool end = false;
      if (nv::Error e = NextMessage(&end); !e.ok()) {
        // The end is clean only when nothing belonging to this value has been read. After a
        // definition, or inside an interface, the value is still owed.
        if (at_end) *at_end = end && first && !in_interface;
        return end && !first ? Corrupt("stream ended after a type definition") : e;
      }
    }
    Reader r{message_, pos_};
    if (nv::Error e = r.Int(id); !e.ok()) return e;
    if (*id >= 0) return {};
    // The negation below would overflow for this one value.
    if (*id == INT64_MIN) return Corrupt("invalid type id");
    if (nv::Error e = ReadTypeDefinition(-*id); !e.ok()) return e;
    if (pos_ < message_.size()) {
      if (!in_interface) return Corrupt("extra data after a type definition");
      // Inside an interface the rest of the value follows with a byte count
      // of its own, which carries no information.
      uint64_t skipped = 0;
      if (nv::Error e = r.Uint(&skipped); !e.ok()) return e;
    }
    first = false;
  }
}

// The body of a definition is itself a gob struct of the fixed type wireType, so it is read by
// StructValue and then converted. The values built on the way count toward the budget of the
// Decode call in progress.
nv::Error Decoder::ReadTypeDefinition(int64_t id) {
  // An id keeps its first meaning for the whole stream. Overwriting an entry would also change a
  // definition that a StructValue further up the call stack may be using.
  if (id < format::kFirstUserId || types_.count(id))
    return Corrupt(fmt::format("duplicate type {} received", id));
  if (types_.size() >= limits_.max_types) return Corrupt("too many type definitions on one stream");
  Value wire;
  if (nv::Error e = StructValue(BootstrapTypes().at(format::kWireTypeId), &wire, 1); !e.ok())
    return e;
  WireType def{};
  if (nv::Error e = ToWireType(id, wire, &def); !e.ok()) return e;
  // Stored only after every check, so a refused definition leaves no entry behind.
  types_[id] = std::move(def);
  return {};
}

nv::Error Decoder::Decode(Value* out, bool* at_end) {
  if (at_end) *at_end = false;
  values_ = 0;
  // Each value has to end exactly where its message ends. Bytes left by a call that failed midway
  // are caught here too.
  if (pos_ != message_.size()) return Corrupt("extra data after a value");
  int64_t id = 0;
  if (nv::Error e = TypeSequence(TypePlace::kTopLevel, &id, at_end); !e.ok()) return e;
  // Built in a local, so the caller's value is untouched when decoding fails.
  Value v;
  if (nv::Error e = TopLevelValue(id, &v, 0); !e.ok()) return e;
  if (pos_ != message_.size()) return Corrupt("extra data after a value");
  *out = std::move(v);
  return {};
}

// Structs begin directly with their field deltas. Any other value is preceded by a zero byte,
// which is checked and dropped: after its type id, the string \"hi\" is 00 02 68 69. Interface
// contents use the same form.
nv::Error Decoder::TopLevelValue(int64_t id, Value* out, int depth) {
  const WireType* wire = IsBasic(id) ? nullptr : Lookup(id);
  if (!IsBasic(id) && wire == nullptr)
    return Corrupt(fmt::format("value of undefined type {}", id));
  if (wire != nullptr && wire->kind == WireType::Kind::kStruct)
    return StructValue(*wire, out, depth + 1);
  uint64_t delta = 0;
  if (nv::Error e = Reader{message_, pos_}.Uint(&delta); !e.ok()) return e;
  if (delta != 0) return Corrupt("non-zero field number for a single value");
  return FieldValue(id, out, depth + 1);
}

// Field numbers come as distances from the previous field, starting at -1, and a zero ends the
// struct. Deltas 1, 2, 0 therefore mean that fields 0 and 2 were sent; field 1 is simply missing
// from the result.
nv::Error Decoder::StructValue(const WireType& wire, Value* out, int depth) {
  // A type may contain itself, so the depth of the recursion is set by the input and needs this
  // bound.
  if (depth > limits_.max_depth) return Corrupt("value nested too deeply");
  std::vector<StructField> fields;
  int64_t field = -1;
  for (;;) {
    uint64_t delta = 0;
    if (nv::Error e = Reader{message_, pos_}.Uint(&delta); !e.ok()) return e;
    if (delta == 0) break;
    // The first test keeps a huge delta from turning negative in the cast of the second. With
    // three fields and field at 1, a delta of 2 would give 3 and is refused.
    if (delta > wire.fields.size() ||
        field + static_cast<int64_t>(delta) >= static_cast<int64_t>(wire.fields.size())) {
      return Corrupt(fmt::format("field number out of range in struct {}", wire.name));
    }
    field += static_cast<int64_t>(delta);
    const auto& [name, type_id] = wire.fields[field];
    Value v;
    if (nv::Error e = FieldValue(type_id, &v, depth + 1); !e.ok()) return e;
    fields.push_back(StructField{name, std::move(v)});
  }
  *out = Value::Struct(std::move(fields));
  return {};
}

// Reads the name, any type definitions with the concrete type id, a byte count and then the value.
// An empty name stands for a nil interface, and nothing follows it.
nv::Error Decoder::InterfaceValue(Value* out, int depth) {
  Reader r{message_, pos_};
  std::string name;
  if (nv::Error e = r.Bytes(&name); !e.ok()) return e;
  if (name.empty()) {
    *out = Value();
    return {};
  }
  if (name.size() > 1024) return Corrupt("interface type name too long");
  int64_t concrete = 0;
  if (nv::Error e = TypeSequence(TypePlace::kInInterface, &concrete, nullptr); !e.ok()) return e;
  uint64_t length = 0;
  // The count is only stepped over: the value's own encoding tells where it ends.
  if (nv::Error e = Reader{message_, pos_}.Uint(&length); !e.ok()) return e;
  Value inner;
  // TopLevelValue adds a level, so interfaces nested in interfaces also run into max_depth.
  if (nv::Error e = TopLevelValue(concrete, &inner, depth); !e.ok()) return e;
  *out = Value::Interface(std::move(name), std::move(inner));
  return {};
}

// Reads one value without any prefix, as found in struct fields, list elements and map entries.
// Basic ids are settled in the first switch, and the others go through their definition.
nv::Error Decoder::FieldValue(int64_t id, Value* out, int depth) {
  if (depth > limits_.max_depth) return Corrupt("value nested too deeply");
  // After this check and the increment, values_ is at most max_values, so the subtractions from
  // the limit further down cannot wrap.
  if (values_ >= limits_.max_values) return Corrupt("too many values in one message");
  ++values_;
  Reader r{message_, pos_};
  switch (id) {
    case format::kBoolId: {
      uint64_t u = 0;
      if (nv::Error e = r.Uint(&u); !e.ok()) return e;
      if (u > 1) return Corrupt(fmt::format("invalid bool value {}", u));
      *out = Value::Bool(u == 1);
      return {};
    }
    case format::kIntId: {
      int64_t i = 0;
      if (nv::Error e = r.Int(&i); !e.ok()) return e;
      *out = Value::Int(i);
      return {};
    }
    case format::kUintId: {
      uint64_t u = 0;
      if (nv::Error e = r.Uint(&u); !e.ok()) return e;
      *out = Value::Uint(u);
      return {};
    }
    case format::kFloatId: {
      double d = 0;
      if (nv::Error e = r.Float(&d); !e.ok()) return e;
      *out = Value::Float(d);
      return {};
    }
    // Both have the same form on the wire; only the kind of the resulting Value differs.
    case format::kBytesId:
    case format::kStringId: {
      std::string s;
      if (nv::Error e = r.Bytes(&s); !e.ok()) return e;
      *out = id == format::kStringId ? Value::String(std::move(s)) : Value::Bytes(std::move(s));
      return {};
    }
    case format::kComplexId:
      return Corrupt("complex numbers are not supported");
    case format::kInterfaceId:
      return InterfaceValue(out, depth);
    default:
      break;
  }
  const WireType* wire = Lookup(id);
  if (wire == nullptr) return Corrupt(fmt::format("value of undefined type {}", id));
  switch (wire->kind) {
    case WireType::Kind::kStruct:
      // The depth is passed on unchanged because StructValue adds the level for its fields.
      return StructValue(*wire, out, depth);
    case WireType::Kind::kGobEncoder: {
      std::string s;
      if (nv::Error e = r.Bytes(&s); !e.ok()) return e;
      *out = Value::Bytes(std::move(s));
      return {};
    }
    case WireType::Kind::kArray:
    case WireType::Kind::kSlice: {
      uint64_t n = 0;
      // Even the smallest element takes one byte, an empty struct being a lone zero, so a count
      // above the bytes left must be false.
      if (nv::Error e = r.Count(&n, 1); !e.ok()) return e;
      // Counted when allocated, so that nested slices cannot each claim the
      // whole budget before their elements are read.
      if (n > limits_.max_values - values_) return Corrupt("too many values in one message");
      // Each element is counted again when FieldValue reads it: a list of three ints uses 1 + 3 +
      // 3 = 7 of the budget.
      values_ += n;
      if (wire->kind == WireType::Kind::kArray && n != static_cast<uint64_t>(wire->length)) {
        return Corrupt(
            fmt::format("array of {} elements where type {} has {}", n, wire->name, wire->length));
      }
      // Allocated in one go, which is acceptable only after the checks against the message size
      // and the budget.
      std::vector<Value> items(n);
      for (Value& item : items) {
        if (nv::Error e = FieldValue(wire->elem, &item, depth + 1); !e.ok()) return e;
      }
      *out = Value::List(std::move(items));
      return {};
    }
    case WireType::Kind::kMap: {
      uint64_t n = 0;
      // A key and a value take at least one byte each, hence two per entry.
      if (nv::Error e = r.Count(&n, 2); !e.ok()) return e;
      // Halves the remaining budget because doubling n could overflow. With 10 values left, 5
      // entries fit.
      if (n > (limits_.max_values - values_) / 2) return Corrupt("too many values in one message");
      values_ += 2 * n;
      std::vector<MapEntry> entries(n);
      // Entries keep the order in which they arrive, and repeated keys are not looked for here.
      for (MapEntry& entry : entries) {
        if (nv::Error e = FieldValue(wire->key, &entry.key, depth + 1); !e.ok()) return e;
        if (nv::Error e = FieldValue(wire->elem, &entry.value, depth + 1); !e.ok()) return e;
      }
      *out = Value::Map(std::move(entries));
      return {};
    }
  }
  // Reached only if kind holds none of the listed values, since each case returns.
  return Corrupt("unknown wire type");
}

}  // namespace nv::plugin::netrpc::gob
