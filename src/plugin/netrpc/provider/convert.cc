// The conversions between the host's protocol-4 structures and engine values.
#include <fmt/format.h>

#include <set>

#include "plugin/netrpc/provider/rpc.h"
#include "plugin/netrpc/tf/protocol_types.h"
#include "schema/conform.h"
#include "schema/duration.h"
#include "schema/effective_schema.h"

namespace nv::plugin::netrpc::provider {

using schema::Attribute;
using schema::Flatten;
using schema::FormatDuration;
using schema::SchemaMap;
using schema::Unflatten;
using schema::Value;

namespace {

// A gob tree as the engine's generic tree (what a JSON decoder would give).
Value Generic(const gob::Value& g, int depth = 0) {
  // Bounds the recursion on nested input. Interface wrappers use up a level too, so a list whose
  // elements are wrapped costs two levels per nesting; what lies deeper becomes null.
  if (depth > 64) return Value::Null();
  switch (g.kind()) {
    case gob::Value::Kind::kInterface:
      return Generic(g.InterfaceValue(), depth + 1);
    case gob::Value::Kind::kBool:
      return Value::Bool(g.AsBool());
    case gob::Value::Kind::kInt:
      return Value::Int(g.AsInt());
    case gob::Value::Kind::kUint:
      return Value::Int(static_cast<int64_t>(g.AsUint()));
    case gob::Value::Kind::kFloat:
      return Value::Float(g.AsFloat());
    case gob::Value::Kind::kString:
    case gob::Value::Kind::kBytes:
      // The host sends a value it does not know yet as a marker string. It is turned into a real
      // unknown here, so that later steps do not take the marker for text.
      return g.AsString() == kUnknownMarker ? Value::Unknown() : Value::String(g.AsString());
    case gob::Value::Kind::kList: {
      std::vector<Value> items;
      for (const gob::Value& e : g.AsList()) items.push_back(Generic(e, depth + 1));
      return Value::List(std::move(items));
    }
    case gob::Value::Kind::kMap: {
      std::map<std::string, Value> entries;
      for (const gob::MapEntry& e : g.AsMap()) {
        entries[e.key.AsString()] = Generic(e.value, depth + 1);
      }
      return Value::Map(std::move(entries));
    }
    default:
      return Value::Null();
  }
}

bool IsMapLike(const Value& v) {
  return v.kind() == Value::Kind::kMap || v.kind() == Value::Kind::kObject;
}

// Declared ahead because it and NormalizeAttr call each other, once for each level of nested
// blocks.
Value NormalizeFields(const SchemaMap& schema, const Value& in);

// HCL of that generation reads every block and every map as a list of
// objects; the engine wants one object per block element, one map per map.
Value NormalizeAttr(const Attribute& a, const Value& v) {
  // Null and unknown have no elements to reshape, and wrapping an unknown in a list would turn it
  // into a known list of one.
  if (v.IsNull() || v.IsUnknown()) return v;
  // A single block arrives as a list but is one object to the engine: [{create: "10m"}] becomes
  // {create: "10m"}. An empty list means the block is absent and gives null; a value that is not a
  // list is taken as the block itself.
  if (a.single && a.elem_block) {
    Value one = v;
    if (v.kind() == Value::Kind::kList) {
      if (v.AsElements().empty()) return Value::Null();
      one = v.AsElements().front();
    }
    return NormalizeFields(a.elem_block->attributes, one);
  }
  // A repeated block stays a list. A lone object is accepted as a list of one, so {port: 80}
  // becomes [{port: 80}], and the fields of each element are then normalized in turn.
  if (a.elem_block) {
    std::vector<Value> elems;
    if (IsMapLike(v)) {
      elems.push_back(v);
    } else {
      elems = v.AsElements();
    }
    if (v.kind() != Value::Kind::kList && !IsMapLike(v)) return v;  // let Conform name it
    for (Value& e : elems) e = NormalizeFields(a.elem_block->attributes, e);
    return Value::List(std::move(elems));
  }
  // The objects are merged in order and a later key replaces an earlier one: [{a: 1}, {b: 2, a:
  // 3}] becomes {a: 3, b: 2}. One element that is not a map leaves the whole value as it came.
  if (a.type == schema::Type::kMap && v.kind() == Value::Kind::kList) {
    std::map<std::string, Value> merged;
    for (const Value& e : v.AsElements()) {
      if (!IsMapLike(e)) return v;
      for (const auto& [k, x] : e.AsMap()) merged[k] = x;
    }
    return Value::Map(std::move(merged));
  }
  return v;
}

// Names the schema lacks are copied through rather than dropped, so ConformObject still gets to
// see them. A value that is not a map is likewise passed on untouched.
Value NormalizeFields(const SchemaMap& schema, const Value& in) {
  if (!IsMapLike(in)) return in;
  std::map<std::string, Value> out;
  for (const auto& [name, v] : in.AsMap()) {
    auto it = schema.find(name);
    out[name] = it == schema.end() ? v : NormalizeAttr(it->second, v);
  }
  return Value::Map(std::move(out));
}

FlatMap FlatFromGob(const gob::Value& m) {
  FlatMap out;
  for (const gob::MapEntry& e : m.AsMap()) out[e.key.AsString()] = e.value.AsString();
  return out;
}

gob::Value GobFromFlat(const FlatMap& flat) {
  std::vector<gob::MapEntry> entries;
  for (const auto& [k, v] : flat) entries.push_back({gob::Value::String(k), gob::Value::String(v)});
  return gob::Value::Map(std::move(entries));
}

// Gives null unless the entry is a single nested block, so an ordinary attribute that happens to
// use this key is not treated as timeouts.
const Attribute* TimeoutsAttr(const SchemaMap& schema) {
  auto it = schema.find(std::string(schema::kTimeoutsKey));
  return it != schema.end() && it->second.single && it->second.elem_block ? &it->second : nullptr;
}

// The dot test keeps to whole path steps: "tags" and "tags.env" lie under "tags", but "tagset"
// does not.
bool UnderPrefix(const std::string& key, const std::string& prefix) {
  return key == prefix || (key.size() > prefix.size() &&
                           key.compare(0, prefix.size(), prefix) == 0 && key[prefix.size()] == '.');
}

// Whether the flat key lies under a sensitive attribute ("password",
// "template.0.password", "secrets.%"): the host then shows the change as
// <sensitive> instead of printing the values.
bool IsSensitiveKey(const SchemaMap& schema, std::string_view key) {
  // Walks the key one schema level at a time. For "template.0.password" it finds "template", skips
  // the index "0" and calls itself with "password" on the block's attributes. A key without a dot
  // is looked up whole.
  const size_t dot = key.find('.');
  auto it = schema.find(std::string(key.substr(0, dot)));
  if (it == schema.end()) return false;
  // Tested before going deeper, so a sensitive attribute covers its counts and everything nested
  // in it.
  if (it->second.sensitive) return true;
  if (dot == std::string_view::npos || !it->second.elem_block) return false;
  std::string_view rest = key.substr(dot + 1);  // the element's index or hash, then its key
  const size_t next = rest.find('.');
  // A block's own count, such as "template.#", has nothing after the index position. It is
  // sensitive just when the block is, which was tested above.
  if (next == std::string_view::npos) return false;
  return IsSensitiveKey(it->second.elem_block->attributes, rest.substr(next + 1));
}

// Whether a flat key lies under an attribute that forces a new object.
bool IsForceNewKey(const SchemaMap& schema, std::string_view key) {
  // The same walk as IsSensitiveKey, with force_new as the property sought: the outermost
  // attribute that has it decides for the keys below.
  const size_t dot = key.find('.');
  auto it = schema.find(std::string(key.substr(0, dot)));
  if (it == schema.end()) return false;
  if (it->second.force_new) return true;
  if (dot == std::string_view::npos || !it->second.elem_block) return false;
  std::string_view rest = key.substr(dot + 1);
  const size_t next = rest.find('.');
  if (next == std::string_view::npos) return false;
  return IsForceNewKey(it->second.elem_block->attributes, rest.substr(next + 1));
}

// What a key's new value is in a diff.
enum class NewValue { kKnown, kComputed, kRemoved };

// One enum feeds both flags, so NewComputed and NewRemoved cannot both be true; kKnown leaves both
// false.
gob::Value AttrDiff(const std::string& old_v, const std::string& new_v, NewValue kind,
                    bool requires_new, bool sensitive) {
  return gob::Value::Struct({{"Old", gob::Value::String(old_v)},
                             {"New", gob::Value::String(new_v)},
                             {"NewComputed", gob::Value::Bool(kind == NewValue::kComputed)},
                             {"NewRemoved", gob::Value::Bool(kind == NewValue::kRemoved)},
                             {"RequiresNew", gob::Value::Bool(requires_new)},
                             {"Sensitive", gob::Value::Bool(sensitive)}});
}

}  // namespace

nv::Error ConfigToValue(const SchemaMap& schema, const gob::Value& resource_config, Value* out) {
  // "Config" is preferred and "Raw" is used when it is nil. Should both be absent, the null is
  // replaced below by an empty map, so ConformObject works on an object without fields.
  const gob::Value& config = resource_config.Field("Config").is_nil()
                                 ? resource_config.Field("Raw")
                                 : resource_config.Field("Config");
  Value generic = NormalizeFields(schema, Generic(config));
  if (generic.IsNull()) generic = Value::Map({});
  return schema::ConformObject(schema, generic, {}, out);
}

Value TimeoutsFromMeta(const SchemaMap& schema, const gob::Value& meta) {
  const Attribute* attr = TimeoutsAttr(schema);
  if (attr == nullptr) return Value::Null();
  const gob::Value& held = meta.MapGet(kTimeoutsMetaKey);
  // The table and each number in it may be wrapped in an interface value, as TimeoutsToMeta writes
  // them, so both are unwrapped before use.
  const gob::Value& times =
      held.kind() == gob::Value::Kind::kInterface ? held.InterfaceValue() : held;
  std::map<std::string, Value> ops;
  for (const gob::MapEntry& e : times.AsMap()) {
    const std::string& op = e.key.AsString();
    // Operations the timeouts block does not declare are skipped, so the object built here has no
    // field its schema lacks.
    if (!attr->elem_block->attributes.count(op)) continue;
    const gob::Value& v =
        e.value.kind() == gob::Value::Kind::kInterface ? e.value.InterfaceValue() : e.value;
    // The count is in nanoseconds and may arrive as a float or as an integer: 600000000000 is ten
    // minutes.
    int64_t ns =
        v.kind() == gob::Value::Kind::kFloat ? static_cast<int64_t>(v.AsFloat()) : v.AsInt();
    ops[op] = Value::String(FormatDuration(std::chrono::nanoseconds(ns)));
  }
  if (ops.empty()) return Value::Null();
  // Fills in the remaining operations as null, so the object has all attributes of the block.
  // try_emplace leaves the ones already read alone.
  for (const auto& [name, unused] : attr->elem_block->attributes)
    ops.try_emplace(name, Value::Null());
  return Value::Object(std::move(ops));
}

// The reverse of TimeoutsFromMeta. Parsed milliseconds are widened to nanoseconds: ten minutes is
// 600000 ms and is stored as 600000000000. Null, unknown and unparsable entries are left out, and
// with none left the result is nil, which callers take as "set no Meta".
gob::Value TimeoutsToMeta(const Value& object) {
  auto it = object.AsMap().find(std::string(schema::kTimeoutsKey));
  if (it == object.AsMap().end()) return {};
  std::vector<gob::MapEntry> times;
  for (const auto& [op, v] : it->second.AsMap()) {
    if (v.kind() != Value::Kind::kString) continue;
    std::optional<std::chrono::milliseconds> d = schema::ParseDuration(v.AsString());
    if (!d) continue;
    times.push_back(
        {gob::Value::String(op),
         gob::Value::Interface("int64", gob::Value::Int(std::chrono::nanoseconds(*d).count()))});
  }
  if (times.empty()) return {};
  return gob::Value::Map(
      {{gob::Value::String(std::string(kTimeoutsMetaKey)),
        gob::Value::Interface("map[string]interface {}", gob::Value::Map(std::move(times)))}});
}

// `*out` is null both for a state without an object and on failure, so the returned error is what
// tells the two apart.
nv::Error StateToValue(const SchemaMap& schema, const gob::Value& state, Value* out) {
  *out = Value::Null();
  if (state.is_nil()) return {};
  FlatMap flat = FlatFromGob(state.Field("Attributes"));
  const std::string& id = state.Field("ID").AsString();
  // The id may stand in the ID field, in the attributes or in both. With neither there is no
  // object, whatever other attributes are present. If both are set, the ID field wins on the next
  // line.
  if (id.empty() && (flat.empty() || flat["id"].empty())) return {};
  if (!id.empty()) flat["id"] = id;
  Value object;
  if (nv::Error e = Unflatten(schema, flat, &object); !e.ok()) return e;
  // Timeouts held in Meta are added after Unflatten and replace a field of that name, so the next
  // plan starts from the values stored with the object.
  if (Value t = TimeoutsFromMeta(schema, state.Field("Meta")); !t.IsNull()) {
    std::map<std::string, Value> fields = object.AsMap();
    fields[std::string(schema::kTimeoutsKey)] = std::move(t);
    object = Value::Object(std::move(fields));
  }
  *out = std::move(object);
  return {};
}

// A null object becomes a nil state, which is how a deleted object is reported. `type_name` is
// passed by Import, whose states carry their type in "Ephemeral"; an empty name leaves that field
// out.
gob::Value ValueToState(const SchemaMap& schema, const Value& object,
                        const std::string& type_name) {
  if (object.IsNull()) return {};
  FlatMap flat = Flatten(schema, object);
  const std::string id = flat.count("id") ? flat["id"] : "";
  gob::Value state =
      gob::Value::Struct({{"ID", gob::Value::String(id)}, {"Attributes", GobFromFlat(flat)}});
  if (gob::Value meta = TimeoutsToMeta(object); !meta.is_nil())
    state.SetField("Meta", std::move(meta));
  if (!type_name.empty()) {
    state.SetField("Ephemeral", gob::Value::Struct({{"Type", gob::Value::String(type_name)}}));
  }
  return state;
}

// Compares the flattened objects key by key. Null `prior` means a create and null `planned` a
// destroy. The result is nil if nothing changes, so Diff's reply then carries no "Diff" field.
gob::Value DiffOf(const SchemaMap& schema, const Value& prior, const Value& planned,
                  const std::vector<std::string>& replace, bool tainted) {
  const bool replacing = !replace.empty() || tainted;
  const FlatMap old_flat = prior.IsNull() ? FlatMap{} : Flatten(schema, prior);
  const FlatMap new_flat = planned.IsNull() ? FlatMap{} : Flatten(schema, planned);
  // Collections that become unknown as a whole: their old elements are not
  // listed one by one as removed.
  std::vector<std::string> unknown_prefixes;
  for (const auto& [k, v] : new_flat) {
    // An unknown count means the whole collection is unknown: "subnets.#" yields the prefix
    // "subnets". The size test keeps the prefix from being empty.
    if (v == kUnknownMarker && k.size() > 2 && (k.ends_with(".#") || k.ends_with(".%"))) {
      unknown_prefixes.push_back(k.substr(0, k.size() - 2));
    }
  }
  // A new object (a create or a replacement) marks every value it sets under
  // an attribute that forces a new object, as the host's own providers do:
  // the host plans a replacement, destroys, and then diffs again from no
  // state at all, and that second diff must still require a new object.
  const bool new_object = prior.IsNull() || replacing;
  // A key requires a new object in two ways: it lies under a path the plan named in `replace`, or
  // the object is new and the key sets something under a force-new attribute. On a create, a
  // force-new "name" going from "" to "web" counts; one that stays "" does not, unless it is
  // computed.
  auto requires_new = [&](const std::string& key, const std::string& old_v,
                          const std::string& new_v, bool computed) {
    for (const std::string& p : replace) {
      if (UnderPrefix(key, p)) return true;
    }
    return new_object && (computed || old_v != new_v) && IsForceNewKey(schema, key);
  };
  std::vector<gob::MapEntry> attrs;
  // The union of both sides, so a key present on either is looked at once.
  std::set<std::string> keys;
  for (const auto& [k, v] : old_flat) keys.insert(k);
  for (const auto& [k, v] : new_flat) keys.insert(k);
  for (const std::string& k : keys) {
    auto o = old_flat.find(k);
    auto n = new_flat.find(k);
    const std::string old_v = o == old_flat.end() ? "" : o->second;
    // The key is in the old object alone. If "subnets.#" has become unknown, "subnets.0" is
    // skipped here, since its fate is not known yet, while "subnets.#" itself is listed as
    // computed below.
    if (n == new_flat.end()) {
      bool hidden = false;
      for (const std::string& p : unknown_prefixes) hidden = hidden || UnderPrefix(k, p);
      if (hidden) continue;
      attrs.push_back({gob::Value::String(k),
                       AttrDiff(old_v, "", NewValue::kRemoved, requires_new(k, old_v, "", false),
                                IsSensitiveKey(schema, k))});
    } else if (n->second == kUnknownMarker) {
      // New stays "" and the flag carries the meaning; MergeDiff puts the unknown marker back when
      // the diff is applied.
      attrs.push_back({gob::Value::String(k),
                       AttrDiff(old_v, "", NewValue::kComputed, requires_new(k, old_v, "", true),
                                IsSensitiveKey(schema, k))});
    } else if (replacing || o == old_flat.end() || o->second != n->second) {
      // A replacement lists every value of the new object: it is applied
      // from nothing, not over the old state.
      attrs.push_back({gob::Value::String(k), AttrDiff(old_v, n->second, NewValue::kKnown,
                                                       requires_new(k, old_v, n->second, false),
                                                       IsSensitiveKey(schema, k))});
    }
  }
  // A destroy is told by its flag alone, so the removals collected above are dropped. With both
  // sides null there are no keys, and the next test returns nil.
  if (planned.IsNull() && !prior.IsNull()) {
    return gob::Value::Struct({{"Destroy", gob::Value::Bool(true)}});
  }
  if (attrs.empty()) return {};
  gob::Value diff = gob::Value::Struct({{"Attributes", gob::Value::Map(std::move(attrs))}});
  if (tainted) diff.SetField("DestroyTainted", gob::Value::Bool(true));
  if (gob::Value meta = TimeoutsToMeta(planned); !meta.is_nil())
    diff.SetField("Meta", std::move(meta));
  return diff;
}

// Applies what DiffOf wrote. From {name: a, size: 1}, a diff that sets name to b, removes size and
// computes arn gives {name: b, arn: unknown}. Keys the diff does not mention keep their base
// value. For a replacement the caller passes an empty base, which works because DiffOf then lists
// unchanged values too.
FlatMap MergeDiff(const FlatMap& base, const gob::Value& diff) {
  FlatMap out = base;
  for (const gob::MapEntry& e : diff.Field("Attributes").AsMap()) {
    const std::string& k = e.key.AsString();
    const gob::Value& ad = e.value;
    // Removal is tested first, since such an entry also has an empty New: read as a known value,
    // it would store "" where the key should be gone.
    if (ad.Field("NewRemoved").AsBool()) {
      out.erase(k);
    } else if (ad.Field("NewComputed").AsBool()) {
      out[k] = std::string(kUnknownMarker);
    } else {
      out[k] = ad.Field("New").AsString();
    }
  }
  return out;
}

}  // namespace nv::plugin::netrpc::provider
