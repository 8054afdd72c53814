// Validation of configurations against a schema.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "schema/attribute_shape.h"
#include "schema/coerce.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

// Turns the function's texts into diagnostics at `path`. A value with an unknown anywhere inside,
// such as a list with one unknown element, is skipped as a whole; ValidateFunc is promised known,
// non-null values.
void RunValidateFunc(const Attribute& attr, const Value& value, const std::string& key,
                     const AttributePath& path, Diagnostics* diags) {
  if (!attr.validate || !value.IsWhollyKnown() || value.IsNull()) return;
  ValidationResult r = attr.validate(value, key);
  for (std::string& w : r.warnings) diags->push_back(WarningDiagnostic(std::move(w), path));
  for (std::string& e : r.errors) diags->push_back(ErrorDiagnostic(std::move(e), path));
}

// Declared ahead because ValidateAttribute and ValidateFields call each other, once per level of
// nested blocks.
void ValidateFields(const SchemaMap& schema, const Value& config, const AttributePath& base,
                    Diagnostics* diags);

// A value that may still turn out null (unknown) conflicts with nothing yet.
bool IsSetKnown(const Value& config, const std::string& name) {
  auto it = config.AsMap().find(name);
  return it != config.AsMap().end() && !it->second.IsNull() && !it->second.IsUnknown();
}

// Reports from the side of the attribute that declares the conflict, so two attributes that name
// each other give two errors, each at its own path. Zero values count as set: an empty string or
// false conflicts too.
void CheckConflicts(const std::string& name, const Attribute& attr, const Value& config,
                    const AttributePath& base, Diagnostics* diags) {
  if (attr.conflicts_with.empty() || !IsSetKnown(config, name)) return;
  for (const std::string& other : attr.conflicts_with) {
    if (!IsSetKnown(config, other)) continue;
    const AttributePath path = With(base, PathStep::Attribute(name));
    diags->push_back(
        ErrorDiagnostic(fmt::format("{}: conflicts with {}", nv::GoQuote(PathString(path)),
                                    PathString(With(base, PathStep::Attribute(other)))),
                        path));
  }
}

// "a", "a and b", "a, b and c": attribute names for a message.
std::string JoinNames(const std::vector<std::string>& names, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds a comma and i = 2 adds the word.
    if (i > 0) out += i + 1 == names.size() ? fmt::format(" {} ", last) : ", ";
    out += names[i];
  }
  return out;
}

// Checks the exactly-one-of group of `attr`, once per group and block. A
// member still unknown may turn out null, so with none set yet the check
// waits for the value; two set are wrong whatever the unknown one becomes.
void CheckExactlyOne(const Attribute& attr, const Value& config, const AttributePath& base,
                     std::set<std::vector<std::string>>* checked, Diagnostics* diags) {
  if (attr.exactly_one_of.empty()) return;
  std::vector<std::string> group = attr.exactly_one_of;
  // Members may list their group in different orders; sorting a copy gives them all the same key,
  // so only the first one gets past the insert below.
  std::sort(group.begin(), group.end());
  if (!checked->insert(group).second) return;
  std::vector<std::string> paths;
  std::vector<std::string> given;
  bool unknown = false;
  for (const std::string& member : group) {
    const std::string path = PathString(With(base, PathStep::Attribute(member)));
    paths.push_back(path);
    if (IsSetKnown(config, member)) given.push_back(path);
    auto it = config.AsMap().find(member);
    if (it != config.AsMap().end() && it->second.IsUnknown()) unknown = true;
  }
  // For members a, b and c: a set and b unknown passes, a and b set fails even while c is unknown,
  // and none set with none unknown fails.
  if (given.size() == 1 || (given.empty() && unknown)) return;
  const std::string want = fmt::format("exactly one of {} must be given", JoinNames(paths, "or"));
  // The error points at the enclosing block, since it concerns the group and not one member; at
  // the top level that path is empty.
  diags->push_back(ErrorDiagnostic(
      given.empty() ? want + ", but none is"
                    : fmt::format("{}, not {}{}", want, given.size() == 2 ? "both " : "all of ",
                                  JoinNames(given, "and")),
      base));
}

// Checks one attribute in a fixed order: missing, not settable, wrong kind, then contents. A
// failure of the first three returns at once, so that later steps can rely on them; a broken item
// limit is reported and the elements are still checked.
void ValidateAttribute(const std::string& name, const Attribute& attr, const Value& raw,
                       const AttributePath& path, Diagnostics* diags) {
  if (raw.IsUnknown()) return;
  const std::string dotted = PathString(path);
  const bool collection = attr.type == Type::kList || attr.type == Type::kSet;
  // An empty list or set counts as missing only when the attribute is required. An optional empty
  // one goes on and is held to min_items, while an optional null one returns before that.
  const bool empty_collection =
      collection && !attr.single && !raw.IsNull() && raw.AsElements().empty();
  if (raw.IsNull() || (empty_collection && attr.required)) {
    if (!attr.required) return;
    // A default satisfies `required`. It is then validated in place of the missing value, without
    // passing through Coerce or the item limits here.
    std::optional<Value> def = DefaultOf(attr);
    if (!def || def->IsNull()) {
      std::string text = fmt::format("{}: required field is not set", nv::GoQuote(dotted));
      if (!attr.unset_hint.empty()) text += ": " + attr.unset_hint;
      diags->push_back(ErrorDiagnostic(std::move(text), path));
      return;
    }
    RunValidateFunc(attr, *def, name, path, diags);
    return;
  }
  // Null has already returned above, so a computed attribute that is present but null is accepted.
  if (attr.computed && !attr.optional && !attr.required) {
    diags->push_back(
        ErrorDiagnostic(fmt::format("{}: this field cannot be set", nv::GoQuote(dotted)), path));
    return;
  }
  // The checks below read the coerced value, not `raw`. A value that does not fit gives one error
  // and ends the checks of this attribute.
  Value value;
  if (nv::Error err = Coerce(attr, raw, dotted, &value); !err.ok()) {
    diags->push_back(ErrorDiagnostic(err.message(), path));
    return;
  }
  // A single block is an object rather than a list, so its attributes follow directly in the path:
  // "x.name", not "x.0.name".
  if (attr.single && attr.elem_block) {
    ValidateFields(attr.elem_block->attributes, value, path, diags);
    return;
  }
  if (collection) {
    const auto& elems = value.AsElements();
    const int count = static_cast<int>(elems.size());
    // An unknown element may stand for any number of blocks (a dynamic
    // block over an unknown collection), so the limits wait for apply.
    if (value.IsWhollyKnown()) {
      if (attr.max_items > 0 && count > attr.max_items) {
        diags->push_back(ErrorDiagnostic(
            fmt::format("{}: attribute supports {} item maximum, config has {} declared", dotted,
                        attr.max_items, count),
            path));
      }
      if (attr.min_items > 0 && count < attr.min_items) {
        diags->push_back(ErrorDiagnostic(
            fmt::format("{}: attribute supports {} item as a minimum, config has {} declared",
                        dotted, attr.min_items, count),
            path));
      }
    }
    // Blocks are checked attribute by attribute and return before RunValidateFunc, so a validate
    // function on the block attribute itself is not called.
    if (IsBlock(attr)) {
      for (size_t i = 0; i < elems.size(); ++i) {
        // For a set, the index is the position in the coerced value, which need not be the
        // element's place in the configuration.
        const PathStep step = attr.type == Type::kSet
                                  ? PathStep::SetElement(static_cast<int64_t>(i))
                                  : PathStep::Index(static_cast<int64_t>(i));
        ValidateFields(attr.elem_block->attributes, elems[i], With(path, step), diags);
      }
      return;
    }
    // A collection of scalars is checked as a whole by its own function.
    RunValidateFunc(attr, value, name, path, diags);
    return;
  }
  RunValidateFunc(attr, value, name, path, diags);
}

// Checks one object: first for keys that the schema lacks, then every attribute of the schema,
// present or not, since an absent one may be required or belong to a group.
void ValidateFields(const SchemaMap& schema, const Value& config, const AttributePath& base,
                    Diagnostics* diags) {
  if (config.IsNull() || config.IsUnknown()) return;
  // AsMap reads any other kind as empty, which would report required fields as missing instead of
  // naming the real cause.
  if (config.kind() != Value::Kind::kObject && config.kind() != Value::Kind::kMap) {
    diags->push_back(ErrorDiagnostic(
        fmt::format("{}: expected an object", base.empty() ? "configuration" : PathString(base)),
        base));
    return;
  }
  // A key outside the schema is an error even when its value is null. Its value is not looked at
  // further, because the loop below goes by the schema.
  for (const auto& [name, unused] : config.AsMap()) {
    if (!schema.count(name)) {
      const AttributePath path = With(base, PathStep::Attribute(name));
      diags->push_back(ErrorDiagnostic(
          fmt::format("{}: invalid or unknown key", nv::GoQuote(PathString(path))), path));
    }
  }
  // The set lives for one object, so a group used in two list elements is checked in each of them.
  std::set<std::vector<std::string>> checked_groups;
  for (const auto& [name, attr] : schema) {
    auto it = config.AsMap().find(name);
    const Value raw = it == config.AsMap().end() ? Value::Null() : it->second;
    ValidateAttribute(name, attr, raw, With(base, PathStep::Attribute(name)), diags);
    CheckConflicts(name, attr, config, base, diags);
    CheckExactlyOne(attr, config, base, &checked_groups, diags);
  }
}

}  // namespace

// Null becomes an empty object here because ValidateFields accepts null silently, and missing
// required attributes would then go unreported.
Diagnostics ValidateObject(const SchemaMap& schema, const Value& config) {
  Diagnostics diags;
  ValidateFields(schema, config.IsNull() ? Value::Object({}) : config, {}, &diags);
  return diags;
}

Diagnostics ValidateProviderConfig(const Provider& provider, const Value& config) {
  return ValidateObject(provider.schema, config);
}

Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                   const HostCapabilities& host) {
  // The TypedResource below points to this local schema, so it is valid only during the call.
  const SchemaMap schema = EffectiveSchema(resource);
  return ValidateResourceConfig(TypedResource{&resource, &schema}, config, host);
}

Diagnostics ValidateResourceConfig(const TypedResource& type, const Value& config,
                                   const HostCapabilities& host) {
  const SchemaMap& schema = *type.schema;
  Diagnostics diags = ValidateObject(schema, config);
  // The write-only check depends on the host, which ValidateObject knows nothing of; its findings
  // follow those of the schema.
  for (Diagnostic& d : CheckWriteOnly(schema, config, host)) diags.push_back(std::move(d));
  return diags;
}

// Only the schema checks run here; unlike for a resource, no write-only check against the host
// follows.
Diagnostics ValidateEphemeralResourceConfig(const EphemeralResource& resource,
                                            const Value& config) {
  return ValidateObject(resource.schema, config);
}

}  // namespace nv::schema
