/*
 * Converts between schema values and their wire forms, msgpack in both directions and JSON for
 * reading. Decoding msgpack first unpacks a bounded tree, then tries DirectFields, which builds
 * the schema's value in one pass; if that declines, FromObject builds a generic value and
 * ConformObject fits it to the schema. JSON takes only the generic way. Encoding walks the schema
 * rather than the value, so each object is written with all of its schema's attributes in schema
 * order. Both directions recurse between a function for objects and one for attributes.
 */
#include "plugin/grpc/tfplugin5/dynamic_value.h"

#include <fmt/format.h>

#include <limits>
#include <msgpack.hpp>

#include "schema/attribute_shape.h"
#include "schema/conform.h"
#include "schema/describe_value.h"
#include "schema/json_value.h"
#include "util/strings.h"

namespace nv::plugin::tfplugin5 {

using schema::Attribute;
using schema::SchemaMap;
using schema::Type;
using schema::Value;

namespace {

// Builds a value from the tree without looking at a schema. The top value has depth 0 and each
// array or map adds one, which bounds the recursion. `out` is assigned only on success, so a
// failure deep inside leaves the caller's value as it was.
nv::Error FromObject(const msgpack::object& o, int depth, Value* out) {
  if (depth > schema::kMaxValueDepth) return nv::Error::Failure("msgpack value nested too deeply");
  switch (o.type) {
    case msgpack::type::NIL:
      *out = Value::Null();
      return {};
    case msgpack::type::BOOLEAN:
      *out = Value::Bool(o.via.boolean);
      return {};
    // Values hold signed 64-bit integers, so a larger unsigned one becomes a float:
    // 9223372036854775807 stays an integer, 9223372036854775808 does not, and bigger numbers may
    // lose low digits.
    case msgpack::type::POSITIVE_INTEGER:
      *out = o.via.u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? Value::Int(static_cast<int64_t>(o.via.u64))
                 : Value::Float(static_cast<double>(o.via.u64));
      return {};
    case msgpack::type::NEGATIVE_INTEGER:
      *out = Value::Int(o.via.i64);
      return {};
    // The msgpack library widens a 32-bit float to double when it unpacks, so both types are read
    // from the same union member.
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      *out = Value::Float(o.via.f64);
      return {};
    case msgpack::type::STR:
      *out = Value::String(std::string(o.via.str.ptr, o.via.str.size));
      return {};
    // Binary data becomes a string with its bytes unchanged; the explicit size keeps embedded zero
    // bytes.
    case msgpack::type::BIN:
      *out = Value::String(std::string(o.via.bin.ptr, o.via.bin.size));
      return {};
    case msgpack::type::EXT:
      // Every extension stands for an unknown value; code 12 carries
      // refinements (prefixes, bounds), which this schema style cannot use.
      *out = Value::Unknown();
      return {};
    case msgpack::type::ARRAY: {
      std::vector<Value> elems;
      elems.reserve(o.via.array.size);
      for (uint32_t i = 0; i < o.via.array.size; ++i) {
        Value v;
        if (nv::Error err = FromObject(o.via.array.ptr[i], depth + 1, &v); !err.ok()) return err;
        elems.push_back(std::move(v));
      }
      *out = Value::List(std::move(elems));
      return {};
    }
    case msgpack::type::MAP: {
      std::map<std::string, Value> entries;
      for (uint32_t i = 0; i < o.via.map.size; ++i) {
        const msgpack::object_kv& kv = o.via.map.ptr[i];
        if (kv.key.type != msgpack::type::STR)
          return nv::Error::Failure("msgpack map key is not a string");
        Value v;
        if (nv::Error err = FromObject(kv.val, depth + 1, &v); !err.ok()) return err;
        // A repeated key replaces the earlier entry: {"a": 1, "a": 2} gives a = 2.
        entries.insert_or_assign(std::string(kv.key.via.str.ptr, kv.key.via.str.size),
                                 std::move(v));
      }
      *out = Value::Map(std::move(entries));
      return {};
    }
  }
  return nv::Error::Failure("unsupported msgpack value");
}

// The direct road of DecodeMsgpack: from the msgpack tree straight to a
// value of the schema, without the generic tree in between. It takes input
// whose every part already has the schema's type and whose object keys come
// in the schema's (sorted) order, as the host and this plug-in write them.
// Anything else makes it return false, and the caller takes the general
// road (generic value, then ConformObject), which alone converts, decides
// and words errors; both roads give the same value for what this one takes.
bool DirectFields(const SchemaMap& schema, const msgpack::object& o, Value* out);

// The type of a collection's elements, as schema::ElementAttribute gives it.
Type ElementType(const Attribute& attr) {
  // Without an element type the elements are strings, and a collection as element type also counts
  // as string. A nested array therefore fails DirectScalar and leaves the decision to the general
  // road.
  const Type t = attr.elem_type.value_or(Type::kString);
  return t == Type::kList || t == Type::kSet || t == Type::kMap ? Type::kString : t;
}

bool DirectScalar(Type type, const msgpack::object& o, Value* out) {
  // Null and unknown fit every type, so they are settled before the schema's type is looked at.
  switch (o.type) {
    case msgpack::type::NIL:
      *out = Value::Null();
      return true;
    case msgpack::type::EXT:
      *out = Value::Unknown();
      return true;
    default:
      break;
  }
  switch (type) {
    case Type::kString:
      if (o.type != msgpack::type::STR) return false;
      *out = Value::String(std::string(o.via.str.ptr, o.via.str.size));
      return true;
    case Type::kBool:
      if (o.type != msgpack::type::BOOLEAN) return false;
      *out = Value::Bool(o.via.boolean);
      return true;
    case Type::kInt:
      if (o.type == msgpack::type::POSITIVE_INTEGER &&
          o.via.u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        *out = Value::Int(static_cast<int64_t>(o.via.u64));
        return true;
      }
      // A positive integer that gets here is above the int64 range; like a float such as 3.0 or a
      // numeric string, it is left to the general road.
      if (o.type != msgpack::type::NEGATIVE_INTEGER) return false;
      *out = Value::Int(o.via.i64);
      return true;
    case Type::kFloat:
      // Whole numbers are accepted for a float attribute, because the encoder writes an
      // integer-valued number as a msgpack integer: 5 is read back as 5.0.
      if (o.type == msgpack::type::POSITIVE_INTEGER) {
        *out = Value::Float(static_cast<double>(o.via.u64));
      } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
        *out = Value::Float(static_cast<double>(o.via.i64));
      } else if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64) {
        *out = Value::Float(o.via.f64);
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

bool DirectAttr(const Attribute& attr, const msgpack::object& o, Value* out) {
  if (o.type == msgpack::type::NIL || o.type == msgpack::type::EXT) {
    return DirectScalar(attr.type, o, out);
  }
  // A single nested block is a bare map on the wire, not an array of one, so this test must come
  // before the switch on the collection type.
  if (attr.single && attr.elem_block) return DirectFields(attr.elem_block->attributes, o, out);
  switch (attr.type) {
    case Type::kList:
    case Type::kSet: {
      if (o.type != msgpack::type::ARRAY) return false;
      const bool block = schema::IsBlock(attr);
      const Type elem = ElementType(attr);
      // Sized up front so that each element is decoded in place. If one does not fit, the whole
      // vector is dropped and `out` is not touched.
      std::vector<Value> elems(o.via.array.size);
      for (uint32_t i = 0; i < o.via.array.size; ++i) {
        const bool ok =
            block ? DirectFields(attr.elem_block->attributes, o.via.array.ptr[i], &elems[i])
                  : DirectScalar(elem, o.via.array.ptr[i], &elems[i]);
        if (!ok) return false;
      }
      *out = attr.type == Type::kSet ? Value::Set(std::move(elems)) : Value::List(std::move(elems));
      return true;
    }
    case Type::kMap: {
      if (o.type != msgpack::type::MAP) return false;
      const Type elem = ElementType(attr);
      std::map<std::string, Value> entries;
      for (uint32_t i = 0; i < o.via.map.size; ++i) {
        const msgpack::object_kv& kv = o.via.map.ptr[i];
        if (kv.key.type != msgpack::type::STR) return false;
        Value v;
        if (!DirectScalar(elem, kv.val, &v)) return false;
        // A repeated key: the last one counts, as on the general road.
        entries.insert_or_assign(std::string(kv.key.via.str.ptr, kv.key.via.str.size),
                                 std::move(v));
      }
      *out = Value::Map(std::move(entries));
      return true;
    }
    default:
      return DirectScalar(attr.type, o, out);
  }
}

// Walks the schema and the map's entries side by side, which needs both in ascending key order.
// With attributes a, b, c and input {a, c}, b meets key c, stays null and leaves the cursor in
// place, then c matches. With input {b, a}, the cursor stands at a when the schema has reached c,
// so the order is negative and the function declines.
bool DirectFields(const SchemaMap& schema, const msgpack::object& o, Value* out) {
  if (o.type == msgpack::type::NIL) {
    *out = Value::Null();
    return true;
  }
  if (o.type == msgpack::type::EXT) {
    *out = Value::Unknown();
    return true;
  }
  if (o.type != msgpack::type::MAP) return false;
  const msgpack::object_kv* kv = o.via.map.ptr;
  const msgpack::object_kv* const end = kv + o.via.map.size;
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : schema) {
    Value v;
    if (kv != end) {
      if (kv->key.type != msgpack::type::STR) return false;
      const int order = std::string_view(kv->key.via.str.ptr, kv->key.via.str.size).compare(name);
      // A key before this attribute is one the schema lacks, out of order
      // or repeated.
      if (order < 0) return false;
      if (order == 0) {
        if (!DirectAttr(attr, kv->val, &v)) return false;
        ++kv;
      }
    }
    // The schema's names arrive in ascending order, so the hint at the end makes each insertion
    // constant time. An attribute absent from the input is stored as null, not left out.
    fields.emplace_hint(fields.end(), name, std::move(v));
  }
  if (kv != end) return false;  // keys after the schema's last attribute
  *out = Value::Object(std::move(fields));
  return true;
}

using Packer = msgpack::packer<msgpack::sbuffer>;

void PackUnknown(Packer& pk);

nv::Error EncodeFields(Packer& pk, const SchemaMap& schema, const Value& object,
                       const std::string& path);

// Builds the error for a value whose kind does not fit; the path names the offending spot, such as
// rule.0.port for port in the first element of rule.
nv::Error Misfit(const Attribute& attr, const std::string& path, const char* want, const Value& v) {
  return nv::Error::Failure(
      fmt::format("{}: cannot encode {} as {}", path, schema::DescribeValue(attr, v), want));
}

nv::Error EncodeAttr(Packer& pk, const Attribute& attr, const Value& v, const std::string& path) {
  // Tested before null and before any kind check, since an unknown may stand in for an attribute
  // of any type.
  if (v.IsUnknown()) {
    PackUnknown(pk);
    return {};
  }
  // A null list of configuration blocks is not written as nil: it goes on to the list case below
  // and is packed as an array. Every other null ends here.
  const bool block_list = schema::IsConfigBlock(attr) && !attr.single;
  if (v.IsNull() && !block_list) {
    pk.pack_nil();
    return {};
  }
  if (attr.single && attr.elem_block) {
    return EncodeFields(pk, attr.elem_block->attributes, v, path);
  }
  switch (attr.type) {
    case Type::kString:
      if (v.kind() != Value::Kind::kString) return Misfit(attr, path, "a string", v);
      pk.pack(v.AsString());
      return {};
    case Type::kBool:
      if (v.kind() != Value::Kind::kBool) return Misfit(attr, path, "a boolean", v);
      pk.pack(v.AsBool());
      return {};
    case Type::kInt:
    case Type::kFloat:
      if (v.kind() != Value::Kind::kNumber) return Misfit(attr, path, "a number", v);
      // The value, not the schema, picks the wire form: a float attribute holding an integer is
      // written as a msgpack integer, and an int attribute holding a fraction as a float.
      if (v.IsInt()) {
        pk.pack(v.AsInt());
      } else {
        pk.pack(v.AsFloat());
      }
      return {};
    case Type::kList:
    case Type::kSet: {
      // Null passes this check because only a null block list can still arrive here.
      if (!v.IsNull() && v.kind() != Value::Kind::kList && v.kind() != Value::Kind::kSet) {
        return Misfit(attr, path, "a list", v);
      }
      const auto& elems = v.AsElements();
      // msgpack puts the count before the elements, so exactly that many must follow. An error
      // midway leaves the buffer incomplete, which is harmless only because EncodeMsgpack then
      // discards it.
      pk.pack_array(static_cast<uint32_t>(elems.size()));
      const Attribute elem = schema::ElementAttribute(attr);
      for (size_t i = 0; i < elems.size(); ++i) {
        const std::string ep = fmt::format("{}.{}", path, i);
        nv::Error err = schema::IsBlock(attr)
                            ? EncodeFields(pk, attr.elem_block->attributes, elems[i], ep)
                            : EncodeAttr(pk, elem, elems[i], ep);
        if (!err.ok()) return err;
      }
      return {};
    }
    case Type::kMap: {
      // An object is accepted for a map attribute as well; its entries are then all encoded with
      // the one element type.
      if (v.kind() != Value::Kind::kMap && v.kind() != Value::Kind::kObject) {
        return Misfit(attr, path, "a map", v);
      }
      const Attribute elem = schema::ElementAttribute(attr);
      pk.pack_map(static_cast<uint32_t>(v.AsMap().size()));
      for (const auto& [k, e] : v.AsMap()) {
        pk.pack(k);
        if (nv::Error err = EncodeAttr(pk, elem, e, path + "." + k); !err.ok()) return err;
      }
      return {};
    }
  }
  return Misfit(attr, path, "a value", v);
}

void PackUnknown(Packer& pk) {
  static const char kZero = 0;
  // One byte of payload with extension type 0, which is d4 00 00 on the wire. FromObject and the
  // direct road read it back as unknown.
  pk.pack_ext(1, 0);
  pk.pack_ext_body(&kZero, 1);
}

nv::Error EncodeFields(Packer& pk, const SchemaMap& schema, const Value& object,
                       const std::string& path) {
  if (object.IsNull()) {
    pk.pack_nil();
    return {};
  }
  if (object.IsUnknown()) {
    PackUnknown(pk);
    return {};
  }
  // There is no attribute to describe an object by, so a default one is used, and the top level,
  // whose path is empty, is called "value" in the message.
  if (object.kind() != Value::Kind::kObject && object.kind() != Value::Kind::kMap) {
    return Misfit(Attribute(), path.empty() ? "value" : path, "an object", object);
  }
  // The count is the schema's, not the object's: attributes missing from the object are filled in
  // as null, and entries that the schema does not name are left out without an error.
  pk.pack_map(static_cast<uint32_t>(schema.size()));
  // Avoids a leading dot: at the top level the path of name is "name", and below rule.0 it is
  // "rule.0.name".
  const std::string prefix = path.empty() ? "" : path + ".";
  static const Value kNull = Value::Null();
  for (const auto& [name, attr] : schema) {
    pk.pack(name);
    auto it = object.AsMap().find(name);
    const Value& v = it == object.AsMap().end() ? kNull : it->second;
    if (nv::Error err = EncodeAttr(pk, attr, v, prefix + name); !err.ok()) return err;
  }
  return {};
}

}  // namespace

namespace {

// The msgpack tree of `bytes`, which must be one whole value.
nv::Error Unpack(std::string_view bytes, msgpack::object_handle* out) {
  try {
    // Limits scaled to the input: every element takes at least one byte, so
    // a declared length beyond the input is a lie that must not allocate.
    const size_t n = bytes.size();
    const msgpack::unpack_limit limit(n, n, n, n, n, schema::kMaxValueDepth);
    size_t offset = 0;
    *out = msgpack::unpack(bytes.data(), bytes.size(), offset, nullptr, nullptr, limit);
    // unpack stops after the first complete value, so leftover bytes have to be detected by
    // comparing the offset: two values in a row are an error, not a silent loss of the second.
    if (offset != bytes.size()) return nv::Error::Failure("trailing bytes after the msgpack value");
    return {};
  } catch (const std::exception& e) {  // msgpack-cxx reports bad input by throwing
    return nv::Error::Failure(std::string("malformed msgpack value: ") + e.what());
  }
}

}  // namespace

nv::Error GenericFromMsgpack(std::string_view bytes, Value* out) {
  // The handle owns the memory of the tree, so it must live until the conversion is done. The
  // resulting value copies its strings and does not depend on it.
  msgpack::object_handle handle;
  if (nv::Error err = Unpack(bytes, &handle); !err.ok()) return err;
  return FromObject(handle.get(), 0, out);
}

nv::Error DecodeMsgpack(const SchemaMap& schema, std::string_view bytes, Value* out) {
  // No bytes at all means a null object here; the unpacker would report them as an error.
  if (bytes.empty()) {
    *out = Value::Null();
    return {};
  }
  msgpack::object_handle handle;
  if (nv::Error err = Unpack(bytes, &handle); !err.ok()) return err;
  // Decodes into a local value, so that a direct attempt that gives up halfway leaves nothing in
  // `out`. Declining is not an error: the same tree, already unpacked, is simply read again the
  // general way.
  if (Value direct; DirectFields(schema, handle.get(), &direct)) {
    *out = std::move(direct);
    return {};
  }
  Value generic;
  if (nv::Error err = FromObject(handle.get(), 0, &generic); !err.ok()) return err;
  return schema::ConformObject(schema, generic, {}, out);
}

nv::Error DecodeJson(const SchemaMap& schema, std::string_view bytes, Value* out) {
  if (bytes.empty()) {
    *out = Value::Null();
    return {};
  }
  // JSON has no direct road, so every value passes through the generic form and ConformObject.
  Value generic;
  if (nv::Error err = schema::GenericFromJson(bytes, &generic); !err.ok()) return err;
  return schema::ConformObject(schema, generic, {}, out);
}

nv::Error EncodeMsgpack(const SchemaMap& schema, const Value& object, std::string* out) {
  try {
    // Everything is packed into a local buffer and copied to `out` only when complete, so a failed
    // encoding never hands out partial bytes.
    msgpack::sbuffer buffer;
    Packer pk(buffer);
    if (nv::Error err = EncodeFields(pk, schema, object, ""); !err.ok()) return err;
    out->assign(buffer.data(), buffer.size());
    return {};
  } catch (const std::exception& e) {
    return nv::Error::Failure(std::string("cannot encode a value: ") + e.what());
  }
}

}  // namespace nv::plugin::tfplugin5
