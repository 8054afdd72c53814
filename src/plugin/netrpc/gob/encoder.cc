// The gob encoder: type definitions first, then the value.
#include <fmt/format.h>

#include <bit>
#include <cstdint>

#include "plugin/netrpc/gob/codec.h"
#include "plugin/netrpc/gob/format.h"

namespace nv::plugin::netrpc::gob {

// Values below 0x80 take one byte. Larger ones are written as a negated byte count and then the
// fewest bytes that hold them, most significant first: 256 needs two, so it becomes FE 01 00.
// Reader::Uint undoes this.
void AppendUint(std::string* out, uint64_t u) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
    return;
  }
  char bytes[8];
  int n = 0;
  // Fills the array from its end, so the n bytes used are the last ones and already in order.
  for (uint64_t v = u; v != 0; v >>= 8) bytes[7 - n++] = static_cast<char>(v & 0xff);
  out->push_back(static_cast<char>(256 - n));
  out->append(bytes + 8 - n, n);
}

// Moves the sign into the lowest bit so that small negative numbers stay short: 3 becomes 6, and
// -3 becomes (2 << 1) | 1 = 5. Working in unsigned arithmetic lets even INT64_MIN fit, as
// UINT64_MAX.
void AppendInt(std::string* out, int64_t i) {
  uint64_t u = i < 0 ? (~static_cast<uint64_t>(i) << 1) | 1 : static_cast<uint64_t>(i) << 1;
  AppendUint(out, u);
}

// Common doubles end in zero bytes. Reversing the byte order moves these to the front, where
// AppendUint drops them: 1.0 is 0x3FF0000000000000, reversed 0xF03F, and takes three bytes instead
// of nine.
void AppendFloat(std::string* out, double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i) {
    reversed = (reversed << 8) | (bits & 0xff);
    bits >>= 8;
  }
  AppendUint(out, reversed);
}

namespace {

// The length counts bytes, not characters.
void AppendString(std::string* out, std::string_view s) {
  AppendUint(out, s.size());
  out->append(s);
}

// Writes a struct's field deltas; a struct starts at field -1.
class StructWriter {
 public:
  explicit StructWriter(std::string* out) : out_(out) {}
  // Call with strictly increasing numbers. Fields 0 and 2 give deltas 1 and 2; repeating a number
  // would write a zero, which the reader takes for the end of the struct.
  void Field(int n) {
    AppendUint(out_, static_cast<uint64_t>(n - last_));
    last_ = n;
  }
  void End() { out_->push_back('\0'); }

 private:
  // Nested writers share one output string, so an inner struct has to be ended before the outer
  // one writes its next field.
  std::string* out_;
  int last_ = -1;
};

// Kinds that need a definition give 0, which is no usable id, so callers check is_builtin() first.
int64_t BuiltinId(Type::Kind kind) {
  switch (kind) {
    case Type::Kind::kBool:
      return format::kBoolId;
    case Type::Kind::kInt:
      return format::kIntId;
    case Type::Kind::kUint:
      return format::kUintId;
    case Type::Kind::kFloat:
      return format::kFloatId;
    case Type::Kind::kBytes:
      return format::kBytesId;
    case Type::Kind::kString:
      return format::kStringId;
    case Type::Kind::kComplex:
      return format::kComplexId;
    case Type::Kind::kInterface:
      return format::kInterfaceId;
    default:
      return 0;
  }
}

// Names for error messages. With no default case, a compiler can warn when a new kind is missing
// here.
const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNil:
      return "nil";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kUint:
      return "uint";
    case Value::Kind::kFloat:
      return "float";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kBytes:
      return "bytes";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kMap:
      return "map";
    case Value::Kind::kStruct:
      return "struct";
    case Value::Kind::kInterface:
      return "interface";
  }
  return "?";
}

// One Encode call: works on a copy of the stream's type table so that a
// failed call leaves the encoder as it was.
class Run {
 public:
  Run(std::map<const Type*, int64_t> ids, int64_t next_id)
      : ids_(std::move(ids)), next_id_(next_id) {}

  nv::Error Collect(const TypePtr& type);
  nv::Error CollectInterfaces(const Type& type, const Value& value);
  void WriteDefinitions(std::string* out);
  nv::Error TopLevel(const Type& type, const Value& value, std::string* out);

  // Not const, so that Encode can move the updated table back into the encoder once everything has
  // succeeded.
  std::map<const Type*, int64_t>& ids() { return ids_; }
  const std::vector<TypePtr>& pending() const { return pending_; }
  int64_t next_id() const { return next_id_; }

 private:
  // The lookup throws for a type without an id, so Collect and CollectInterfaces must have covered
  // every type before anything is written.
  int64_t IdOf(const Type& type) const {
    return type.is_builtin() ? BuiltinId(type.kind()) : ids_.at(&type);
  }
  void WriteDefinition(const Type& type, int64_t id, std::string* out);
  nv::Error FieldValue(const Type& type, const Value& value, std::string* out);
  nv::Error StructValue(const Type& type, const Value& value, std::string* out);
  nv::Error InterfaceValue(const Value& value, std::string* out);

  std::map<const Type*, int64_t> ids_;
  int64_t next_id_;
  std::vector<TypePtr> pending_;  // defined by this call, in id order
};

// Gives an id to the type and to each type it is built from, skipping those the stream already
// knows. A parent comes before its parts: for a new slice of a new struct, the slice gets 65 and
// the struct 66 on a fresh stream.
nv::Error Run::Collect(const TypePtr& type) {
  if (!type) return nv::Error::Failure("gob: missing type descriptor");
  if (type->is_builtin() || ids_.count(type.get())) return {};
  // The id is entered before the parts are visited. A type that contains itself then finds its own
  // entry and stops, where it would otherwise recurse without end.
  ids_[type.get()] = next_id_++;
  pending_.push_back(type);
  switch (type->kind()) {
    case Type::Kind::kArray:
    case Type::Kind::kSlice:
      return Collect(type->elem());
    case Type::Kind::kMap:
      if (nv::Error e = Collect(type->key()); !e.ok()) return e;
      return Collect(type->elem());
    case Type::Kind::kStruct:
      for (const TypeField& f : type->fields()) {
        if (nv::Error e = Collect(f.type); !e.ok()) return e;
      }
      return {};
    default:
      return {};
  }
}

// Interface values name their concrete types; those must be defined too.
nv::Error Run::CollectInterfaces(const Type& type, const Value& value) {
  // Walks the value alongside its type, because only the value tells which concrete type an
  // interface holds.
  switch (type.kind()) {
    case Type::Kind::kInterface: {
      // A nil needs no definition, and a value of the wrong kind is left for InterfaceValue to
      // report.
      if (value.kind() != Value::Kind::kInterface) return {};
      TypePtr concrete = RegisteredType(value.InterfaceName());
      // Failing here means InterfaceValue can later use the registered type without a check.
      if (!concrete) {
        return nv::Error::Failure(
            fmt::format("gob: type not registered for interface: {}", value.InterfaceName()));
      }
      if (nv::Error e = Collect(concrete); !e.ok()) return e;
      // The concrete value may hold further interfaces, so the walk goes on inside it.
      return CollectInterfaces(*concrete, value.InterfaceValue());
    }
    case Type::Kind::kArray:
    case Type::Kind::kSlice:
      for (const Value& v : value.AsList()) {
        if (nv::Error e = CollectInterfaces(*type.elem(), v); !e.ok()) return e;
      }
      return {};
    case Type::Kind::kMap:
      for (const MapEntry& entry : value.AsMap()) {
        if (nv::Error e = CollectInterfaces(*type.key(), entry.key); !e.ok()) return e;
        if (nv::Error e = CollectInterfaces(*type.elem(), entry.value); !e.ok()) return e;
      }
      return {};
    case Type::Kind::kStruct:
      for (const TypeField& f : type.fields()) {
        if (nv::Error e = CollectInterfaces(*f.type, value.Field(f.name)); !e.ok()) return e;
      }
      return {};
    default:
      return {};
  }
}

// A definition may name an id that is only defined further down, as the slice 65 above names 66.
// The reader has to accept that, since types can be circular.
void Run::WriteDefinitions(std::string* out) {
  for (const TypePtr& t : pending_) WriteDefinition(*t, ids_.at(t.get()), out);
}

// Writes one message: its length, the negated id, and a wireType struct in which a single field is
// set. The body is built separately because its length goes first.
void Run::WriteDefinition(const Type& type, int64_t id, std::string* out) {
  std::string body;
  AppendInt(&body, -id);
  StructWriter wire(&body);
  int field = 0;
  switch (type.kind()) {
    case Type::Kind::kArray:
      field = format::kWireArray;
      break;
    case Type::Kind::kSlice:
      field = format::kWireSlice;
      break;
    case Type::Kind::kStruct:
      field = format::kWireStruct;
      break;
    case Type::Kind::kMap:
      field = format::kWireMap;
      break;
    default:
      field = format::kWireGobEncoder;
      break;
  }
  // The field number alone tells the reader which sort of type is being described.
  wire.Field(field);
  StructWriter inner(&body);
  inner.Field(0);  // CommonType
  {
    StructWriter common(&body);
    // An empty name is skipped like any zero field, and the delta for the id then becomes 2
    // instead of 1.
    if (!type.name().empty()) {
      common.Field(0);
      AppendString(&body, type.name());
    }
    common.Field(1);
    AppendInt(&body, id);
    common.End();
  }
  switch (type.kind()) {
    case Type::Kind::kArray:
      inner.Field(1);
      AppendInt(&body, IdOf(*type.elem()));
      // A length of zero is left out too, in keeping with the rule for zero fields.
      if (type.length() != 0) {
        inner.Field(2);
        AppendInt(&body, static_cast<int64_t>(type.length()));
      }
      break;
    case Type::Kind::kSlice:
      inner.Field(1);
      AppendInt(&body, IdOf(*type.elem()));
      break;
    case Type::Kind::kMap:
      inner.Field(1);
      AppendInt(&body, IdOf(*type.key()));
      inner.Field(2);
      AppendInt(&body, IdOf(*type.elem()));
      break;
    case Type::Kind::kStruct:
      if (!type.fields().empty()) {
        inner.Field(1);
        // The field list is a slice: a count, then the elements one after another with no numbers
        // between them.
        AppendUint(&body, type.fields().size());
        for (const TypeField& f : type.fields()) {
          // Each element is a struct of its own, so its deltas start again from -1.
          StructWriter ft(&body);
          if (!f.name.empty()) {
            ft.Field(0);
            AppendString(&body, f.name);
          }
          ft.Field(1);
          AppendInt(&body, IdOf(*f.type));
          ft.End();
        }
      }
      break;
    default:
      break;
  }
  // Ends the inner struct first and then the wireType around it, with one zero byte each.
  inner.End();
  wire.End();
  AppendUint(out, body.size());
  out->append(body);
}

// A struct field is left out when Go would leave it out: nil, false, zero,
// empty string or slice. Present maps, structs and arrays are always sent.
bool Omitted(const Type& type, const Value& v) {
  // Goes by the kind of the value; the type matters only for lists, where an empty one is dropped
  // for a slice but kept for an array.
  switch (v.kind()) {
    case Value::Kind::kNil:
      return true;
    case Value::Kind::kBool:
      return !v.AsBool();
    case Value::Kind::kInt:
      return v.AsInt() == 0;
    case Value::Kind::kUint:
      return v.AsUint() == 0;
    case Value::Kind::kFloat:
      // Negative zero compares equal to zero and is left out as well, so its sign is lost. NaN
      // compares unequal and is sent.
      return v.AsFloat() == 0;
    case Value::Kind::kString:
    case Value::Kind::kBytes:
      return v.AsString().empty();
    case Value::Kind::kList:
      return type.kind() == Type::Kind::kSlice && v.AsList().empty();
    default:
      return false;
  }
}

nv::Error Mismatch(const Type& type, const Value& v) {
  return nv::Error::Failure(
      fmt::format("gob: cannot encode a {} value as Go type {}", KindName(v.kind()), type.name()));
}

nv::Error Run::StructValue(const Type& type, const Value& value, std::string* out) {
  if (value.kind() != Value::Kind::kStruct && !value.is_nil()) return Mismatch(type, value);
  // A name the type does not have is an error, so that a misspelt field is not dropped in silence.
  for (const StructField& given : value.AsStruct()) {
    bool known = false;
    for (const TypeField& f : type.fields()) known = known || f.name == given.name;
    if (!known) {
      return nv::Error::Failure(
          fmt::format("gob: type {} has no field {}", type.name(), given.name));
    }
  }
  StructWriter writer(out);
  // Follows the order of the type, not of the value, which keeps the deltas positive. If the
  // second of three fields is nil, the deltas are 1 and 2.
  for (size_t i = 0; i < type.fields().size(); ++i) {
    const TypeField& f = type.fields()[i];
    const Value& v = value.Field(f.name);
    if (Omitted(*f.type, v)) continue;
    writer.Field(static_cast<int>(i));
    if (nv::Error e = FieldValue(*f.type, v, out); !e.ok()) {
      // Each level puts its own name in front, so a nested failure reads like a path: \"Outer.A:
      // Inner.B: gob: ...\".
      return nv::Error::Failure(fmt::format("{}.{}: {}", type.name(), f.name, e.message()));
    }
  }
  writer.End();
  return {};
}

nv::Error Run::InterfaceValue(const Value& value, std::string* out) {
  if (value.is_nil()) {
    // A zero is the length of an empty name, which the decoder reads as a nil interface.
    AppendUint(out, 0);
    return {};
  }
  if (value.kind() != Value::Kind::kInterface) return Mismatch(*Type::Interface(), value);
  TypePtr concrete = RegisteredType(value.InterfaceName());  // collected before
  AppendString(out, value.InterfaceName());
  AppendInt(out, IdOf(*concrete));
  // The byte count precedes the value, so the value is encoded aside first. A bool true gives a
  // count of 2 and the bytes 00 01, the first being the prefix TopLevel adds to anything but a
  // struct.
  std::string inner;
  if (nv::Error e = TopLevel(*concrete, value.InterfaceValue(), &inner); !e.ok()) return e;
  AppendUint(out, inner.size());
  out->append(inner);
  return {};
}

// Writes a value even when it is nil or zero, since elements of lists and maps carry no number and
// cannot be left out. The ints 0 and 5 in a slice become 02 00 0A. Leaving out zero fields is up
// to StructValue.
nv::Error Run::FieldValue(const Type& type, const Value& v, std::string* out) {
  bool nil = v.is_nil();
  switch (type.kind()) {
    case Type::Kind::kBool:
      if (!nil && v.kind() != Value::Kind::kBool) return Mismatch(type, v);
      AppendUint(out, v.AsBool() ? 1 : 0);
      return {};
    case Type::Kind::kInt:
      // Checked before AsInt is called, since such a number has no signed counterpart.
      if (v.kind() == Value::Kind::kUint && v.AsUint() > static_cast<uint64_t>(INT64_MAX))
        return Mismatch(type, v);
      if (!nil && v.kind() != Value::Kind::kInt && v.kind() != Value::Kind::kUint)
        return Mismatch(type, v);
      AppendInt(out, v.AsInt());
      return {};
    case Type::Kind::kUint:
      // Negative numbers have no unsigned form; other ints are accepted.
      if (v.kind() == Value::Kind::kInt && v.AsInt() < 0) return Mismatch(type, v);
      if (!nil && v.kind() != Value::Kind::kInt && v.kind() != Value::Kind::kUint)
        return Mismatch(type, v);
      AppendUint(out, v.AsUint());
      return {};
    case Type::Kind::kFloat:
      // Integers are converted, and beyond 2^53 they may be rounded: 2^53 + 1 becomes 2^53.
      if (v.kind() == Value::Kind::kInt) {
        AppendFloat(out, static_cast<double>(v.AsInt()));
        return {};
      }
      if (v.kind() == Value::Kind::kUint) {
        AppendFloat(out, static_cast<double>(v.AsUint()));
        return {};
      }
      if (!nil && v.kind() != Value::Kind::kFloat) return Mismatch(type, v);
      AppendFloat(out, v.AsFloat());
      return {};
    // All three are a length and raw bytes on the wire, so strings and bytes can stand in for each
    // other.
    case Type::Kind::kString:
    case Type::Kind::kBytes:
    case Type::Kind::kGobEncoder:
      if (!nil && v.kind() != Value::Kind::kString && v.kind() != Value::Kind::kBytes)
        return Mismatch(type, v);
      AppendString(out, v.AsString());
      return {};
    // Refuses nil as well. A nil struct field does not get here, because Omitted skips it first.
    case Type::Kind::kComplex:
      return Mismatch(type, v);
    case Type::Kind::kInterface:
      return InterfaceValue(v, out);
    case Type::Kind::kArray:
    case Type::Kind::kSlice: {
      if (!nil && v.kind() != Value::Kind::kList) return Mismatch(type, v);
      const std::vector<Value>& items = v.AsList();
      size_t n = items.size();
      if (type.kind() == Type::Kind::kArray) {
        // An array takes either all its elements or none. With none, the loop below writes a nil
        // for each place: an array of three ints becomes 03 00 00 00.
        if (n != 0 && n != type.length()) {
          return nv::Error::Failure(
              fmt::format("gob: {} needs {} elements, got {}", type.name(), type.length(), n));
        }
        n = type.length();
      }
      AppendUint(out, n);
      // Being an lvalue of the same type as the items, it lets the conditional below pass a
      // reference without copying a Value.
      static const Value kNil;
      for (size_t i = 0; i < n; ++i) {
        if (nv::Error e = FieldValue(*type.elem(), i < items.size() ? items[i] : kNil, out);
            !e.ok())
          return e;
      }
      return {};
    }
    case Type::Kind::kMap:
      if (!nil && v.kind() != Value::Kind::kMap) return Mismatch(type, v);
      AppendUint(out, v.AsMap().size());
      // Entries are written in the order the value holds them; nothing is sorted or merged.
      for (const MapEntry& entry : v.AsMap()) {
        if (nv::Error e = FieldValue(*type.key(), entry.key, out); !e.ok()) return e;
        if (nv::Error e = FieldValue(*type.elem(), entry.value, out); !e.ok()) return e;
      }
      return {};
    case Type::Kind::kStruct:
      return StructValue(type, v, out);
  }
  return Mismatch(type, v);
}

nv::Error Run::TopLevel(const Type& type, const Value& value, std::string* out) {
  if (type.kind() == Type::Kind::kStruct) return StructValue(type, value, out);
  AppendUint(out, 0);  // a singleton is field 0 of an implicit struct
  return FieldValue(type, value, out);
}

}  // namespace

// Gathers the types, encodes the value, and writes the definitions last although they go first in
// the output. Everything is built in local strings, and the encoder and `out` change only when no
// step can return an error any more.
nv::Error Encoder::Encode(const TypePtr& type, const Value& value, std::string* out) {
  Run run(ids_, next_id_);
  if (nv::Error e = run.Collect(type); !e.ok()) return e;
  if (nv::Error e = run.CollectInterfaces(*type, value); !e.ok()) return e;
  std::string message;
  AppendInt(&message, type->is_builtin() ? BuiltinId(type->kind()) : run.ids().at(type.get()));
  // Mismatches between value and type show up here, while the work is still confined to `run` and
  // `message`.
  if (nv::Error e = run.TopLevel(*type, value, &message); !e.ok()) return e;
  std::string bytes;
  run.WriteDefinitions(&bytes);
  AppendUint(&bytes, message.size());
  bytes += message;
  // From here on the stream counts these types as defined. The caller must send the bytes, in the
  // order of the calls, or later messages will use ids the peer has never seen.
  out->append(bytes);
  ids_ = std::move(run.ids());
  // ids_ is keyed by address. If a type were freed and another placed at the same address, the new
  // one would wrongly take over the old id.
  retained_.insert(retained_.end(), run.pending().begin(), run.pending().end());
  next_id_ = run.next_id();
  return {};
}

}  // namespace nv::plugin::netrpc::gob
