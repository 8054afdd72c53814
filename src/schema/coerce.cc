#include "schema/coerce.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <vector>

#include "schema/attribute_shape.h"
#include "schema/describe_value.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

nv::Error Mismatch(const std::string& path, const char* want, const Value& got) {
  return nv::Error::Failure(fmt::format("{}: expected {}, got {}", path, want, KindName(got)));
}

nv::Error CoerceScalar(Type type, const Value& in, const std::string& path, Value* out) {
  switch (type) {
    case Type::kString:
      if (in.kind() != Value::Kind::kString) return Mismatch(path, "a string", in);
      *out = in;
      return {};
    case Type::kBool:
      if (in.kind() != Value::Kind::kBool) return Mismatch(path, "a boolean", in);
      *out = in;
      return {};
    case Type::kFloat:
      if (in.kind() != Value::Kind::kNumber) return Mismatch(path, "a number", in);
      *out = Value::Float(in.AsFloat());
      return {};
    case Type::kInt: {
      if (in.kind() != Value::Kind::kNumber) return Mismatch(path, "an integer", in);
      if (in.IsInt()) {
        *out = in;
        return {};
      }
      const double d = in.AsFloat();
      if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 ||
          d < -9223372036854775808.0) {
        return nv::Error::Failure(fmt::format("{}: expected an integer, got {}", path, d));
      }
      *out = Value::Int(static_cast<int64_t>(d));
      return {};
    }
    default:
      return nv::Error::Failure(fmt::format("{}: not a scalar attribute", path));
  }
}

}  // namespace

nv::Error CoerceObject(const SchemaMap& schema, const Value& in, const std::string& path,
                       Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  if (in.kind() != Value::Kind::kObject && in.kind() != Value::Kind::kMap) {
    return Mismatch(path.empty() ? "value" : path, "an object", in);
  }
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const auto& [name, unused] : in.AsMap()) {
    if (!schema.count(name)) {
      return nv::Error::Failure(fmt::format("{}: unknown attribute {}",
                                            path.empty() ? "value" : path, nv::GoQuote(name)));
    }
  }
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : schema) {
    auto it = in.AsMap().find(name);
    Value v;
    if (it != in.AsMap().end()) {
      if (nv::Error err = Coerce(attr, it->second, prefix + name, &v); !err.ok()) return err;
    }
    fields[name] = std::move(v);
  }
  *out = Value::Object(std::move(fields));
  return {};
}

nv::Error Coerce(const Attribute& attr, const Value& in, const std::string& path, Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  if (attr.single && attr.elem_block)
    return CoerceObject(attr.elem_block->attributes, in, path, out);
  if (attr.type == Type::kList || attr.type == Type::kSet) {
    if (in.kind() != Value::Kind::kList && in.kind() != Value::Kind::kSet) {
      return Mismatch(path, attr.type == Type::kSet ? "a set" : "a list", in);
    }
    std::vector<Value> elems;
    const Attribute elem = ElementAttribute(attr);
    for (size_t i = 0; i < in.AsElements().size(); ++i) {
      const std::string ep = fmt::format("{}.{}", path, i);
      Value e;
      nv::Error err = IsBlock(attr)
                          ? CoerceObject(attr.elem_block->attributes, in.AsElements()[i], ep, &e)
                          : Coerce(elem, in.AsElements()[i], ep, &e);
      if (!err.ok()) return err;
      elems.push_back(std::move(e));
    }
    *out = attr.type == Type::kSet ? Value::Set(std::move(elems)) : Value::List(std::move(elems));
    return {};
  }
  if (attr.type == Type::kMap) {
    if (in.kind() != Value::Kind::kMap && in.kind() != Value::Kind::kObject) {
      return Mismatch(path, "a map", in);
    }
    const Attribute elem = ElementAttribute(attr);
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : in.AsMap()) {
      Value v;
      if (nv::Error err = Coerce(elem, e, path + "." + k, &v); !err.ok()) return err;
      entries[k] = std::move(v);
    }
    *out = Value::Map(std::move(entries));
    return {};
  }
  return CoerceScalar(attr.type, in, path, out);
}

}  // namespace nv::schema
