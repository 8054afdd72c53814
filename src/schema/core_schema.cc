/*
 * Builds the schema a host works with and fits values to it. EffectiveSchema adds `id` and
 * `timeouts` to what a resource declares, giving a map of the kind CoerceObject checks an object
 * against. Coerce and CoerceObject call each other down through nested blocks, extending a dotted
 * path for messages and writing the result only on success. ZeroFilled descends the same way to
 * replace nulls and unknowns, and IsNullOrZero compares its result with ZeroValue.
 */
#include "schema/core_schema.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "util/strings.h"

namespace schema {

// The names double as attribute keys inside the `timeouts` block built below, so changing one
// changes what configurations must write. The return after the switch serves a value outside the
// enumerators.
std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return "create";
    case Operation::kRead:
      return "read";
    case Operation::kUpdate:
      return "update";
    case Operation::kDelete:
      return "delete";
    case Operation::kDefault:
      return "default";
  }
  return "default";
}

SchemaMap EffectiveSchema(const Resource& resource) {
  SchemaMap out = resource.schema;
  if (!out.count(std::string(kIdKey))) {
    Attribute id;
    id.type = Type::kString;
    id.optional = true;
    id.computed = true;
    id.description = "The identifier of the object.";
    out[std::string(kIdKey)] = std::move(id);
  }
  if (!resource.timeouts.empty() && !out.count(std::string(kTimeoutsKey))) {
    auto block = std::make_shared<Block>();
    // Only the operations matter here; the declared durations are not copied into the schema, not
    // even as defaults.
    for (const auto& [op, unused] : resource.timeouts) {
      Attribute a;
      a.type = Type::kString;
      a.optional = true;
      a.description = fmt::format(
          "How long to wait for the {} operation, such as \"90s\", \"3m\" or \"1h30m\".",
          OperationName(op));
      // The lambda captures nothing and gets the key from its caller, so it stays valid after this
      // loop has ended.
      a.validate = [](const Value& v, std::string_view key) {
        ValidationResult r;
        if (!ParseDuration(v.AsString())) {
          r.errors.push_back(
              fmt::format("timeouts.{}: invalid duration {}: write a number and a unit, such as "
                          "\"90s\", \"3m\" or \"1h30m\"",
                          key, nv::GoQuote(v.AsString())));
        }
        return r;
      };
      block->attributes[std::string(OperationName(op))] = std::move(a);
    }
    Attribute timeouts;
    timeouts.type = Type::kList;
    timeouts.optional = true;
    timeouts.elem_block = std::move(block);
    // `single` overrides the list type: ZeroValue, ZeroFilled and Coerce test it first and treat
    // the block as one object, not as a list of one.
    timeouts.single = true;
    out[std::string(kTimeoutsKey)] = std::move(timeouts);
  }
  return out;
}

bool IsBlock(const Attribute& attr) {
  return attr.elem_block != nullptr && (attr.type == Type::kList || attr.type == Type::kSet);
}

bool IsConfigBlock(const Attribute& attr) {
  // False for a block only when `computed` stands alone; computed together with optional still
  // counts as written by configurations.
  return IsBlock(attr) && (attr.single || attr.optional || attr.required || !attr.computed);
}

Attribute ElementAttribute(const Attribute& attr) {
  Attribute e;
  e.type = attr.elem_type.value_or(Type::kString);
  if (e.type == Type::kList || e.type == Type::kSet || e.type == Type::kMap) {
    // Collections of collections do not occur in this schema style; their
    // elements are treated as strings.
    e.type = Type::kString;
  }
  e.optional = true;
  e.sensitive = attr.sensitive;  // the elements of a secret are secret
  return e;
}

std::optional<Value> DefaultOf(const Attribute& attr) {
  if (attr.default_value) return attr.default_value;
  if (attr.default_func) return attr.default_func();
  return std::nullopt;
}

Value ZeroValue(const Attribute& attr) {
  // Has to come before the switch: a single block such as `timeouts` is list-typed, and the switch
  // would give an empty list instead of an object with its fields present.
  if (attr.single && attr.elem_block) {
    std::map<std::string, Value> fields;
    for (const auto& [name, a] : attr.elem_block->attributes) fields[name] = ZeroValue(a);
    return Value::Object(std::move(fields));
  }
  switch (attr.type) {
    case Type::kString:
      return Value::String("");
    case Type::kInt:
      return Value::Int(0);
    case Type::kFloat:
      return Value::Float(0);
    case Type::kBool:
      return Value::Bool(false);
    case Type::kList:
      return Value::List({});
    case Type::kSet:
      return Value::Set({});
    case Type::kMap:
      return Value::Map({});
  }
  return Value::Null();
}

namespace {

// Walks the block's attributes rather than the object's fields, so the result has exactly the
// declared names: missing ones are added with zero values and undeclared ones are dropped.
Value ZeroFilledBlock(const Block& block, const Value& obj) {
  std::map<std::string, Value> fields;
  const auto& have = obj.AsMap();
  for (const auto& [name, a] : block.attributes) {
    auto it = have.find(name);
    fields[name] = ZeroFilled(a, it == have.end() ? Value::Null() : it->second);
  }
  return Value::Object(std::move(fields));
}

}  // namespace

Value ZeroFilled(const Attribute& attr, const Value& value) {
  if (value.IsNull() || value.IsUnknown()) return ZeroValue(attr);
  if (attr.single && attr.elem_block) return ZeroFilledBlock(*attr.elem_block, value);
  if (attr.type == Type::kList || attr.type == Type::kSet) {
    const Attribute elem = ElementAttribute(attr);
    std::vector<Value> elems;
    // Elements that held an unknown stay apart once filled in: two new
    // blocks whose ids are not known yet are still two blocks to a reader.
    std::vector<bool> mergeable;
    // `elems` and `mergeable` must grow together, as a flag belongs to the element at the same
    // index. The flag is read from the original element, since the filled one no longer shows its
    // unknown.
    for (const Value& e : value.AsElements()) {
      elems.push_back(IsBlock(attr) ? ZeroFilledBlock(*attr.elem_block, e) : ZeroFilled(elem, e));
      mergeable.push_back(e.IsWhollyKnown());
    }
    return attr.type == Type::kSet ? Value::SetMerging(std::move(elems), mergeable)
                                   : Value::List(std::move(elems));
  }
  if (attr.type == Type::kMap) {
    const Attribute elem = ElementAttribute(attr);
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : value.AsMap()) entries[k] = ZeroFilled(elem, e);
    return Value::Map(std::move(entries));
  }
  return value;
}

bool IsNullOrZero(const Attribute& attr, const Value& value) {
  if (value.IsNull() || value.IsUnknown()) return true;
  // Something inside is not known yet, so the whole may turn out to be
  // anything: a list of one unknown is one element, not an empty list.
  if (!value.IsWhollyKnown()) return false;
  // Filling first makes nulls inside a block count as zero: a single block {create: null} becomes
  // {create: ""}, which equals the block's zero value. A list holding one zero element is not
  // zero, as it is compared with an empty list.
  return ZeroFilled(attr, value) == ZeroValue(attr);
}

namespace {

const char* KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kUnknown:
      return "an unknown value";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kNumber:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kList:
      return "a list";
    case Value::Kind::kSet:
      return "a set";
    case Value::Kind::kMap:
      return "a map";
    case Value::Kind::kObject:
      return "an object";
  }
  return "a value";
}

}  // namespace

std::string DescribeValue(const Attribute& attr, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
    case Value::Kind::kNumber:
    case Value::Kind::kString:
      if (!attr.sensitive) return value.DebugString();
      return std::string(KindName(value)) + " (sensitive)";
    default:
      return KindName(value);
  }
}

namespace {

// Reports the kind of the offending value and not its content, as no attribute is at hand here to
// tell whether it is sensitive.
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
      // Integers return before the detour through double, which cannot hold every integer above
      // 2^53 exactly.
      if (in.IsInt()) {
        *out = in;
        return {};
      }
      const double d = in.AsFloat();
      // Casting a double outside the int64 range is undefined, so the range is checked first. The
      // upper bound is 2^63, the first value too large, hence >=; the lower bound -2^63 fits and
      // is allowed. 4.0 becomes 4, while 4.5 fails the trunc comparison.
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
  // A map is as good as an object here: both are read through AsMap, and the result is an object
  // either way.
  if (in.kind() != Value::Kind::kObject && in.kind() != Value::Kind::kMap) {
    return Mismatch(path.empty() ? "value" : path, "an object", in);
  }
  // At the top level an attribute is named alone, as "name"; under the path "storage.0" it becomes
  // "storage.0.name".
  const std::string prefix = path.empty() ? "" : path + ".";
  // Undeclared names have to be caught here, since the loop below follows the schema and would
  // drop them silently.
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
  // Null and unknown fit every type, so a missing required value is no error at this stage.
  if (in.IsNull() || in.IsUnknown()) {
    *out = in;
    return {};
  }
  // Tested before the list branch because a single block is list-typed. It takes an object
  // directly, so its paths have no index: "timeouts.create", not "timeouts.0.create".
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

Value UnknownsToNull(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kUnknown:
      return Value::Null();
    case Value::Kind::kList:
    case Value::Kind::kSet: {
      std::vector<Value> elems;
      // Elements are converted before the set is rebuilt, so that merging sees their final form:
      // two unknown elements become two nulls, which end up as one.
      for (const Value& e : value.AsElements()) elems.push_back(UnknownsToNull(e));
      return value.kind() == Value::Kind::kSet ? Value::Set(std::move(elems))
                                               : Value::List(std::move(elems));
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : value.AsMap()) entries[k] = UnknownsToNull(e);
      return value.kind() == Value::Kind::kMap ? Value::Map(std::move(entries))
                                               : Value::Object(std::move(entries));
    }
    default:
      return value;
  }
}

// Sums number and unit pairs in nanoseconds, then cuts down to whole milliseconds: "1h30m" is
// 3600e9 + 30 * 60e9 = 5.4e12 ns, giving 5400000 ms, while "999us" gives 0.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text == "0") return std::chrono::milliseconds(0);
  if (text.empty()) return std::nullopt;
  long double total_ns = 0;
  size_t i = 0;
  while (i < text.size()) {
    // number: digits, optional fraction
    long double number = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      digits = true;
      ++i;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      // Each further digit weighs a tenth of the one before: "1.5h" reads as 1 + 5 * 0.1 = 1.5.
      long double scale = 0.1L;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number += (text[i] - '0') * scale;
        scale /= 10;
        digits = true;
        ++i;
      }
    }
    // One digit on either side of the point is enough, so ".5s" and "1.s" parse while "." fails. A
    // sign fails here too, as it is no digit.
    if (!digits) return std::nullopt;
    static constexpr std::pair<std::string_view, long double> kUnits[] = {
        {"ns", 1.0L}, {"us", 1e3L}, {"\xC2\xB5s", 1e3L}, {"\xCE\xBCs", 1e3L},
        {"ms", 1e6L}, {"s", 1e9L},  {"m", 60e9L},        {"h", 3600e9L}};
    long double unit = 0;
    size_t unit_len = 0;
    for (const auto& [name, ns] : kUnits) {
      // Longest match first matters for "ms" against "m".
      if (text.substr(i, name.size()) == name && name.size() > unit_len) {
        unit = ns;
        unit_len = name.size();
      }
    }
    // A number at the end of the text or before an unlisted unit is refused: "1h30" fails at the
    // 30.
    if (unit_len == 0) return std::nullopt;
    i += unit_len;
    total_ns += number * unit;
    // Checked after each pair, so the running sum stays bounded and the cast below stays in range.
    if (total_ns > 9.2e18L) return std::nullopt;  // beyond what a duration holds
  }
  return std::chrono::milliseconds(static_cast<int64_t>(total_ns / 1e6L));
}

}  // namespace schema
