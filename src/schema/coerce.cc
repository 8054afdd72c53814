#include "schema/coerce.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "schema/attribute_shape.h"
#include "schema/describe_value.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

// Where a value sits, spelt out only for an error: a fit that succeeds,
// which is nearly every one, builds no path strings.
struct Where {
  enum class Step { kRoot, kField, kIndex, kKey };
  const Where* parent = nullptr;
  Step step = Step::kRoot;
  std::string_view name;  // the root's path, a field's name or a map key
  size_t index = 0;

  std::string Str() const {
    switch (step) {
      case Step::kRoot:
        return std::string(name);
      case Step::kField: {
        const std::string base = parent->Str();
        return base.empty() ? std::string(name) : base + "." + std::string(name);
      }
      case Step::kIndex:
        return fmt::format("{}.{}", parent->Str(), index);
      case Step::kKey:
        return parent->Str() + "." + std::string(name);
    }
    return std::string(name);
  }
};

nv::Error Mismatch(const std::string& path, const char* want, const Value& got) {
  return nv::Error::Failure(fmt::format("{}: expected {}, got {}", path, want, KindName(got)));
}

nv::Error CoerceScalar(Type type, const Value& in, const Where& where, Value* out) {
  switch (type) {
    case Type::kString:
      if (in.kind() != Value::Kind::kString) return Mismatch(where.Str(), "a string", in);
      *out = in;
      return {};
    case Type::kBool:
      if (in.kind() != Value::Kind::kBool) return Mismatch(where.Str(), "a boolean", in);
      *out = in;
      return {};
    case Type::kFloat:
      if (in.kind() != Value::Kind::kNumber) return Mismatch(where.Str(), "a number", in);
      *out = Value::Float(in.AsFloat());
      return {};
    case Type::kInt: {
      if (in.kind() != Value::Kind::kNumber) return Mismatch(where.Str(), "an integer", in);
      if (in.IsInt()) {
        *out = in;
        return {};
      }
      const double d = in.AsFloat();
      if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 ||
          d < -9223372036854775808.0) {
        return nv::Error::Failure(fmt::format("{}: expected an integer, got {}", where.Str(), d));
      }
      *out = Value::Int(static_cast<int64_t>(d));
      return {};
    }
    default:
      return nv::Error::Failure(fmt::format("{}: not a scalar attribute", where.Str()));
  }
}

nv::Error CoerceAt(const Attribute& attr, const Value& in, const Where& where, Value* out);

nv::Error CoerceObjectAt(const SchemaMap& schema, const Value& in, const Where& where, Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  auto described = [&where] {
    std::string path = where.Str();
    return path.empty() ? std::string("value") : path;
  };
  if (in.kind() != Value::Kind::kObject && in.kind() != Value::Kind::kMap) {
    return Mismatch(described(), "an object", in);
  }
  for (const auto& [name, unused] : in.AsMap()) {
    if (!schema.count(name)) {
      return nv::Error::Failure(
          fmt::format("{}: unknown attribute {}", described(), nv::GoQuote(name)));
    }
  }
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : schema) {
    auto it = in.AsMap().find(name);
    Value v;
    if (it != in.AsMap().end()) {
      const Where field{&where, Where::Step::kField, name, 0};
      if (nv::Error err = CoerceAt(attr, it->second, field, &v); !err.ok()) return err;
    }
    fields.emplace_hint(fields.end(), name, std::move(v));
  }
  *out = Value::Object(std::move(fields));
  return {};
}

nv::Error CoerceAt(const Attribute& attr, const Value& in, const Where& where, Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  if (attr.single && attr.elem_block)
    return CoerceObjectAt(attr.elem_block->attributes, in, where, out);
  if (attr.type == Type::kList || attr.type == Type::kSet) {
    if (in.kind() != Value::Kind::kList && in.kind() != Value::Kind::kSet) {
      return Mismatch(where.Str(), attr.type == Type::kSet ? "a set" : "a list", in);
    }
    std::vector<Value> elems;
    elems.reserve(in.AsElements().size());
    const Attribute elem = ElementAttribute(attr);
    for (size_t i = 0; i < in.AsElements().size(); ++i) {
      const Where at{&where, Where::Step::kIndex, {}, i};
      Value e;
      nv::Error err = IsBlock(attr)
                          ? CoerceObjectAt(attr.elem_block->attributes, in.AsElements()[i], at, &e)
                          : CoerceAt(elem, in.AsElements()[i], at, &e);
      if (!err.ok()) return err;
      elems.push_back(std::move(e));
    }
    *out = attr.type == Type::kSet ? Value::Set(std::move(elems)) : Value::List(std::move(elems));
    return {};
  }
  if (attr.type == Type::kMap) {
    if (in.kind() != Value::Kind::kMap && in.kind() != Value::Kind::kObject) {
      return Mismatch(where.Str(), "a map", in);
    }
    const Attribute elem = ElementAttribute(attr);
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : in.AsMap()) {
      Value v;
      const Where key{&where, Where::Step::kKey, k, 0};
      if (nv::Error err = CoerceAt(elem, e, key, &v); !err.ok()) return err;
      entries.emplace_hint(entries.end(), k, std::move(v));
    }
    *out = Value::Map(std::move(entries));
    return {};
  }
  return CoerceScalar(attr.type, in, where, out);
}

}  // namespace

nv::Error CoerceObject(const SchemaMap& schema, const Value& in, const std::string& path,
                       Value* out) {
  return CoerceObjectAt(schema, in, Where{nullptr, Where::Step::kRoot, path, 0}, out);
}

nv::Error Coerce(const Attribute& attr, const Value& in, const std::string& path, Value* out) {
  return CoerceAt(attr, in, Where{nullptr, Where::Step::kRoot, path, 0}, out);
}

}  // namespace nv::schema
