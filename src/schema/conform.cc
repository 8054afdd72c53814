// Fitting decoded wire trees to a schema (ConformObject).
#include "schema/conform.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "schema/attribute_shape.h"
#include "schema/coerce.h"
#include "schema/describe_value.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

// The dotted path of the value at hand ("storage.0.object_uuid"), kept as a
// chain of steps and spelt out only for an error message: fitting a state
// must not build a string per attribute.
struct Path {
  const Path* parent = nullptr;
  std::string_view name;  // attribute name or map key, unless is_index
  size_t index = 0;
  bool is_index = false;

  Path Attr(std::string_view n) const { return Path{this, n, 0, false}; }
  Path Index(size_t i) const { return Path{this, {}, i, true}; }
  bool empty() const { return parent == nullptr; }
  std::string Str() const {
    if (parent == nullptr) return "";
    std::string step = is_index ? std::to_string(index) : std::string(name);
    return parent->empty() ? step : parent->Str() + "." + step;
  }
};

nv::Error Bad(const Attribute& attr, const Path& path, const char* want, const Value& got) {
  return nv::Error::Failure(fmt::format("{}: expected {}, got {}",
                                        path.empty() ? "value" : path.Str(), want,
                                        DescribeValue(attr, got)));
}

std::optional<Value> NumberFromText(const std::string& s) {
  int64_t i = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return Value::Int(i);
  double d = 0;
  auto [p2, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec2 == std::errc() && p2 == s.data() + s.size() && !s.empty() && std::isfinite(d)) {
    return Value::Float(d);
  }
  return std::nullopt;
}

nv::Error ConformScalar(const Attribute& attr, const Value& in, const Path& path, Value* out) {
  const Type type = attr.type;
  switch (type) {
    case Type::kString:
      if (in.kind() == Value::Kind::kString) {
        *out = in;
      } else if (in.kind() == Value::Kind::kNumber) {
        *out = Value::String(in.IsInt() ? std::to_string(in.AsInt())
                                        : fmt::format("{}", in.AsFloat()));
      } else if (in.kind() == Value::Kind::kBool) {
        *out = Value::String(in.AsBool() ? "true" : "false");
      } else {
        return Bad(attr, path, "a string", in);
      }
      return {};
    case Type::kBool:
      if (in.kind() == Value::Kind::kBool) {
        *out = in;
      } else if (in.kind() == Value::Kind::kString &&
                 (in.AsString() == "true" || in.AsString() == "false")) {
        *out = Value::Bool(in.AsString() == "true");
      } else {
        return Bad(attr, path, "a boolean", in);
      }
      return {};
    case Type::kInt:
    case Type::kFloat: {
      Value number = in;
      if (in.kind() == Value::Kind::kString) {
        std::optional<Value> parsed = NumberFromText(in.AsString());
        if (!parsed) return Bad(attr, path, "a number", in);
        number = *parsed;
      }
      if (number.kind() != Value::Kind::kNumber) return Bad(attr, path, "a number", in);
      Attribute a;
      a.type = type;
      return Coerce(a, number, path.empty() ? "value" : path.Str(), out);
    }
    default:
      return Bad(attr, path, "a scalar", in);
  }
}

nv::Error ConformAttr(const Attribute& attr, const Value& in, const Path& path,
                      const ConformOptions& options, Value* out);

nv::Error ConformFields(const SchemaMap& schema, const Value& in, const Path& path,
                        const ConformOptions& options, Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  if (in.kind() != Value::Kind::kMap && in.kind() != Value::Kind::kObject) {
    return Bad(Attribute(), path, "an object", in);
  }
  if (!options.drop_unknown_attributes) {
    for (const auto& [name, unused] : in.AsMap()) {
      if (!schema.count(name)) {
        return nv::Error::Failure(fmt::format("{}unsupported attribute {}",
                                              path.empty() ? "" : path.Str() + ": ",
                                              nv::GoQuote(name)));
      }
    }
  }
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : schema) {
    auto it = in.AsMap().find(name);
    Value v;
    if (it != in.AsMap().end()) {
      if (nv::Error err = ConformAttr(attr, it->second, path.Attr(name), options, &v); !err.ok()) {
        return err;
      }
    }
    // The schema is sorted as the map is: each field goes at the end.
    fields.emplace_hint(fields.end(), name, std::move(v));
  }
  *out = Value::Object(std::move(fields));
  return {};
}

nv::Error ConformAttr(const Attribute& attr, const Value& in, const Path& path,
                      const ConformOptions& options, Value* out) {
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  if (attr.single && attr.elem_block) {
    return ConformFields(attr.elem_block->attributes, in, path, options, out);
  }
  if (attr.type == Type::kList || attr.type == Type::kSet) {
    if (in.kind() != Value::Kind::kList && in.kind() != Value::Kind::kSet) {
      return Bad(attr, path, attr.type == Type::kSet ? "a set" : "a list", in);
    }
    const Attribute elem = ElementAttribute(attr);
    std::vector<Value> elems;
    const auto& src = in.AsElements();
    elems.reserve(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      const Path ep = path.Index(i);
      Value e;
      nv::Error err = IsBlock(attr)
                          ? ConformFields(attr.elem_block->attributes, src[i], ep, options, &e)
                          : ConformAttr(elem, src[i], ep, options, &e);
      if (!err.ok()) return err;
      elems.push_back(std::move(e));
    }
    *out = attr.type == Type::kSet ? Value::Set(std::move(elems)) : Value::List(std::move(elems));
    return {};
  }
  if (attr.type == Type::kMap) {
    if (in.kind() != Value::Kind::kMap && in.kind() != Value::Kind::kObject) {
      return Bad(attr, path, "a map", in);
    }
    const Attribute elem = ElementAttribute(attr);
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : in.AsMap()) {
      Value v;
      if (nv::Error err = ConformAttr(elem, e, path.Attr(k), options, &v); !err.ok()) return err;
      entries[k] = std::move(v);
    }
    *out = Value::Map(std::move(entries));
    return {};
  }
  return ConformScalar(attr, in, path, out);
}

}  // namespace

nv::Error ConformObject(const SchemaMap& schema, const Value& generic,
                        const ConformOptions& options, Value* out) {
  return ConformFields(schema, generic, Path{}, options, out);
}

}  // namespace nv::schema
