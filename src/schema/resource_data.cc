/*
 * Presents one object to provider code as a prior value, a planned value and the writes made
 * since. Reads by dotted path resolve against an overlay in which a written value beats the
 * planned one, or the prior one when nothing is planned; change queries compare prior and planned
 * alone and ignore writes. The id is held apart from the other fields and laid over them last. The
 * state methods use the same overlay with unknowns turned into nulls.
 */
#include "schema/resource_data.h"

#include <fmt/format.h>

#include <charconv>

#include "schema/attribute_shape.h"
#include "schema/coerce.h"
#include "schema/duration.h"
#include "schema/effective_schema.h"
#include "schema/zero_value.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(20);

// Splits at each dot: "disk.0.size" gives "disk", "0" and "size". An empty path gives one empty
// part, so Resolve can read parts[0] unchecked. The parts are views into `path` and live no longer
// than its text.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The whole text must be a number that fits: "12" gives 12, while "", "-1", "1x" and an
// overflowing number give nullopt.
std::optional<size_t> ParseIndex(std::string_view s) {
  size_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// An attribute describing one element of a list or set of blocks.
Attribute BlockElement(const Attribute& attr) {
  // Marking the element as single makes Resolve take the next path part as a field name instead of
  // an index.
  Attribute e;
  e.type = Type::kList;
  e.optional = true;
  e.elem_block = attr.elem_block;
  e.single = true;
  return e;
}

}  // namespace

ResourceData::ResourceData(const Resource& resource, Value prior, Value planned)
    : ResourceData(resource, std::make_shared<const SchemaMap>(EffectiveSchema(resource)),
                   std::move(prior), std::move(planned)) {}

ResourceData::ResourceData(const Resource& resource, const SchemaMap& schema, Value prior,
                           Value planned)
    // Not owned: the caller keeps the schema alive for the handle's life.
    : ResourceData(resource, std::shared_ptr<const SchemaMap>(std::shared_ptr<void>(), &schema),
                   std::move(prior), std::move(planned)) {}

ResourceData::ResourceData(const Resource& resource, std::shared_ptr<const SchemaMap> schema,
                           Value prior, Value planned)
    : schema_(std::move(schema)),
      declared_timeouts_(resource.timeouts),
      prior_(std::move(prior)),
      planned_(std::move(planned)) {
  // The planned id wins. When it is null or unknown, as on a destroy or a create, the prior id is
  // used, and failing that id_ stays empty.
  const Value from_planned = Field(planned_, std::string(kIdKey));
  const Value from_prior = Field(prior_, std::string(kIdKey));
  if (from_planned.kind() == Value::Kind::kString) {
    id_ = from_planned.AsString();
  } else if (from_prior.kind() == Value::Kind::kString) {
    id_ = from_prior.AsString();
  }
}

// Without an id of its own, the handle treats "id" as an ordinary schema attribute, and State does
// not turn null for want of one.
ResourceData::ResourceData(const Provider& provider, Value config)
    : schema_(std::make_shared<const SchemaMap>(provider.schema)),
      has_id_(false),
      planned_(std::move(config)) {}

ResourceData::ResourceData(const EphemeralResource& resource, Value config)
    : schema_(std::make_shared<const SchemaMap>(resource.schema)),
      has_id_(false),
      planned_(std::move(config)) {}

const std::string& ResourceData::Id() const { return id_; }

// An empty id means there is no object: State and PartialState then return null.
void ResourceData::SetId(std::string id) {
  id_ = std::move(id);
  id_set_ = true;
}

// Walks the schema, not the base, so the result has a field for each attribute, null where neither
// a write nor the base supplies one, and drops base fields the schema lacks.
Value ResourceData::Overlay(const Value& base, bool unknowns_to_null) const {
  static const Value kNull;
  std::map<std::string, Value> fields;
  const std::map<std::string, Value>& stored = base.AsMap();
  for (const auto& [name, attr] : *schema_) {
    const Value* v = &kNull;
    if (auto w = written_.find(name); w != written_.end()) {
      v = &w->second;
    } else if (auto s = stored.find(name); s != stored.end()) {
      v = &s->second;
    }
    // UnknownsToNull of the whole object is that of each field: one copy.
    fields.emplace_hint(fields.end(), name, unknowns_to_null ? UnknownsToNull(*v) : *v);
  }
  // Comes after the loop so that the handle's id replaces whatever the base held under that key.
  if (has_id_) {
    fields[std::string(kIdKey)] = id_.empty() ? Value::Null() : Value::String(id_);
  }
  return Value::Object(std::move(fields));
}

Value ResourceData::Current() const { return Overlay(planned_.IsNull() ? prior_ : planned_); }

// Steps through value and schema together, so the caller also learns the attribute that describes
// the result. Failure depends only on the path and the schema; a missing value resolves to null.
// The outputs are written only on success.
bool ResourceData::Resolve(const Value& root, std::string_view path, Value* value,
                           Attribute* attr) const {
  const std::vector<std::string_view> parts = SplitPath(path);
  auto top = schema_->find(std::string(parts[0]));
  if (top == schema_->end()) return false;
  Attribute a = top->second;
  Value v = Field(root, top->first);
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool collection = a.type == Type::kList || a.type == Type::kSet || a.type == Type::kMap;
    if (a.single && a.elem_block) {
      auto it = a.elem_block->attributes.find(std::string(part));
      if (it == a.elem_block->attributes.end()) return false;
      v = Field(v, it->first);
      a = it->second;
    } else if (part == "#" && collection) {
      // Counted before `a` is replaced, since its type decides how to count. With three disks,
      // "disk.#" gives 3.
      const size_t n = a.type == Type::kMap ? v.AsMap().size() : v.AsElements().size();
      a = Attribute();
      a.type = Type::kInt;
      a.computed = true;
      v = Value::Int(static_cast<int64_t>(n));
    } else if (a.type == Type::kMap) {
      v = Field(v, std::string(part));
      a = ElementAttribute(a);
    } else if (a.type == Type::kList || a.type == Type::kSet) {
      std::optional<size_t> index = ParseIndex(part);
      if (!index) return false;
      const auto& elems = v.AsElements();
      // The conditional makes a temporary copy, so the element is safely out before `v`, which
      // holds the list, is overwritten. An index past the end gives null, not a failure.
      v = *index < elems.size() ? elems[*index] : Value::Null();
      a = IsBlock(a) ? BlockElement(a) : ElementAttribute(a);
    } else {
      return false;  // a scalar has no parts
    }
  }
  *value = std::move(v);
  *attr = std::move(a);
  return true;
}

Value ResourceData::Get(std::string_view path) const {
  if (has_id_ && path == kIdKey) return Value::String(id_);
  Value v;
  Attribute a;
  if (!Resolve(Current(), path, &v, &a)) return Value::Null();
  return ZeroFilled(a, v);
}

std::string ResourceData::GetString(std::string_view path) const { return Get(path).AsString(); }
int64_t ResourceData::GetInt(std::string_view path) const { return Get(path).AsInt(); }
double ResourceData::GetFloat(std::string_view path) const { return Get(path).AsFloat(); }
bool ResourceData::GetBool(std::string_view path) const { return Get(path).AsBool(); }

std::vector<std::string> ResourceData::GetStrings(std::string_view path) const {
  std::vector<std::string> out;
  const Value v = Get(path);  // keep it alive: AsElements refers into it
  for (const Value& e : v.AsElements()) out.push_back(e.AsString());
  return out;
}

std::vector<Value> ResourceData::GetElements(std::string_view path) const {
  // The vector is returned by value, so the elements are copied before the temporary from Get goes
  // away.
  return Get(path).AsElements();
}

// The flag is false for null, unknown and zero values alike: a stored 0 gives 0 and false, a
// stored 5 gives 5 and true. It cannot tell an explicit zero from an unset value.
std::pair<Value, bool> ResourceData::GetOk(std::string_view path) const {
  if (has_id_ && path == kIdKey) return {Value::String(id_), !id_.empty()};
  Value v;
  Attribute a;
  if (!Resolve(Current(), path, &v, &a)) return {Value::Null(), false};
  Value filled = ZeroFilled(a, v);
  const bool ok = !v.IsNull() && !v.IsUnknown() && filled != ZeroValue(a);
  return {std::move(filled), ok};
}

// A path that does not resolve counts as known. Writes are included, so setting an attribute makes
// its unknown planned value known.
bool ResourceData::IsKnown(std::string_view path) const {
  if (has_id_ && path == kIdKey) return true;
  Value v;
  Attribute a;
  return !Resolve(Current(), path, &v, &a) || v.IsWhollyKnown();
}

// On a destroy both sides are the prior value, so nothing shows as changed. The second Resolve
// needs no check: it has the same path and schema as the first. Zero-filling both sides keeps a
// null against a planned 0 from being a change.
std::pair<Value, Value> ResourceData::GetChange(std::string_view path) const {
  Value old_v, new_v;
  Attribute a;
  const Value& after = planned_.IsNull() ? prior_ : planned_;
  if (!Resolve(prior_, path, &old_v, &a)) return {Value::Null(), Value::Null()};
  Resolve(after, path, &new_v, &a);
  return {ZeroFilled(a, old_v), ZeroFilled(a, new_v)};
}

bool ResourceData::HasChange(std::string_view path) const {
  // A planned value that is not known yet (at plan time) is a change: its
  // zero-filled stand-in could otherwise happen to equal the old value.
  Value raw;
  Attribute a;
  if (Resolve(planned_.IsNull() ? prior_ : planned_, path, &raw, &a) && !raw.IsWhollyKnown()) {
    return true;
  }
  auto [old_v, new_v] = GetChange(path);
  return old_v != new_v;
}

nv::Error ResourceData::Set(std::string_view key, const Value& value) {
  if (has_id_ && key == kIdKey) {
    if (!value.IsNull() && value.kind() != Value::Kind::kString) {
      return nv::Error::Failure("id: expected a string");
    }
    SetId(value.AsString());
    return {};
  }
  // The key is looked up whole as a top-level name, so a nested value is set by writing its entire
  // attribute.
  auto it = schema_->find(std::string(key));
  if (it == schema_->end()) {
    return nv::Error::Failure(fmt::format("cannot set {}: no such attribute", nv::GoQuote(key)));
  }
  if (value.IsUnknown()) {
    return nv::Error::Failure(fmt::format("{}: cannot set an unknown value", key));
  }
  // Stored only once it fits the attribute's type; a failed Set leaves any earlier write in place.
  Value fitted;
  if (nv::Error err = Coerce(it->second, value, it->first, &fitted); !err.ok()) return err;
  written_[it->first] = std::move(fitted);
  return {};
}

// A declared timeout for the operation beats the user's general default. With a declared create of
// 10 minutes and a user default of 1 hour, create gets 10 minutes and an undeclared delete gets 1
// hour.
std::chrono::milliseconds ResourceData::Timeout(Operation op) const {
  const Value timeouts = Field(Current(), std::string(kTimeoutsKey));
  auto user = [&](Operation o) -> std::optional<std::chrono::milliseconds> {
    const Value v = Field(timeouts, std::string(OperationName(o)));
    if (v.kind() != Value::Kind::kString) return std::nullopt;
    return ParseDuration(v.AsString());
  };
  if (auto t = user(op)) return *t;
  if (auto it = declared_timeouts_.find(op); it != declared_timeouts_.end()) return it->second;
  if (auto t = user(Operation::kDefault)) return *t;
  if (auto it = declared_timeouts_.find(Operation::kDefault); it != declared_timeouts_.end()) {
    return it->second;
  }
  return kDefaultTimeout;
}

Value ResourceData::State() const {
  if (has_id_ && id_.empty()) return Value::Null();
  return Snapshot();
}

Value ResourceData::Snapshot() const {
  return Overlay(planned_.IsNull() ? prior_ : planned_, /*unknowns_to_null=*/true);
}

// Lays the writes over the prior value, not the plan, so planned changes that were never written
// are not recorded. With size 10 stored and 20 planned, the result says 10 until Set writes 20.
Value ResourceData::PartialState() const {
  if (has_id_ && id_.empty()) return Value::Null();
  return Overlay(prior_, /*unknowns_to_null=*/true);
}

}  // namespace nv::schema
