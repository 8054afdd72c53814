// Write-only attributes: their values travel from the configuration to the
// create and update callbacks and nowhere else. Plans and states hold null
// for them; a host that cannot keep them out of its files is refused them.
#include "schema/write_only.h"

#include <fmt/format.h>

#include "schema/engine.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

// The nested blocks of a block attribute with `f` applied to each element.
template <typename F>
Value EachElement(const Attribute& attr, const Value& blocks, F f) {
  // A null or unknown block list comes back as it is, so "not set" and "not known yet" don't turn
  // into an empty collection.
  if (blocks.kind() != Value::Kind::kList && blocks.kind() != Value::Kind::kSet) return blocks;
  std::vector<Value> out;
  const std::vector<Value>& elems = blocks.AsElements();
  for (size_t i = 0; i < elems.size(); ++i)
    out.push_back(f(attr.elem_block->attributes, elems[i], i));
  // Rebuilding through Value::Set sorts the results and merges wholly known ones that `f` made
  // equal, so a set may come back shorter and in another order. A list keeps its length and
  // positions, which WithWriteOnly relies on.
  return blocks.kind() == Value::Kind::kSet ? Value::Set(std::move(out))
                                            : Value::List(std::move(out));
}

// Walks the schema and the configuration together and adds one error for each write-only attribute
// that is set, with the path to it. `base` is the path of `config` itself. A null or unknown
// object ends the walk at that branch.
void CheckFields(const SchemaMap& schema, const Value& config, const AttributePath& base,
                 Diagnostics* diags) {
  if (config.kind() != Value::Kind::kObject && config.kind() != Value::Kind::kMap) return;
  for (const auto& [name, attr] : schema) {
    const Value v = Field(config, name);
    const AttributePath path = With(base, PathStep::Attribute(name));
    if (attr.write_only) {
      // Only null counts as unset. An unknown value is reported too, since it may still turn out
      // to be a real one at apply.
      if (v.IsNull()) continue;
      const std::string dotted = nv::GoQuote(PathString(path));
      diags->push_back(ErrorDiagnostic(
          fmt::format("{}: write-only attributes need Terraform 1.11 or later", dotted), path,
          "A write-only value goes to the provider and is never kept in the state or in a plan "
          "file; this host cannot keep it out of them (write-only attributes came with plug-in "
          "protocol 5.8). Leave the attribute unset, or run a newer host."));
      continue;
    }
    // Blocks without a write-only attribute at any depth are skipped, so their elements are not
    // visited.
    if (!attr.elem_block || !HoldsWriteOnly(attr.elem_block->attributes)) continue;
    if (attr.single) {
      CheckFields(attr.elem_block->attributes, v, path, diags);
      continue;
    }
    // A null or unknown collection yields no elements here, so the loop doesn't run.
    const std::vector<Value>& elems = v.AsElements();
    for (size_t i = 0; i < elems.size(); ++i) {
      const auto index = static_cast<int64_t>(i);
      CheckFields(attr.elem_block->attributes, elems[i],
                  With(path, attr.type == Type::kSet ? PathStep::SetElement(index)
                                                     : PathStep::Index(index)),
                  diags);
    }
  }
}

}  // namespace

// The recursion looks at the schema alone, so the answer is the same for every value of it. The
// functions below use it to return early.
bool HoldsWriteOnly(const SchemaMap& schema) {
  for (const auto& [name, attr] : schema) {
    if (attr.write_only) return true;
    if (attr.elem_block && HoldsWriteOnly(attr.elem_block->attributes)) return true;
  }
  return false;
}

Value StripWriteOnly(const SchemaMap& schema, const Value& value) {
  // This also ends the recursion for a null or unknown single block, which must stay so and not
  // become an object of nulls.
  if (value.kind() != Value::Kind::kObject || !HoldsWriteOnly(schema)) return value;
  std::map<std::string, Value> fields = value.AsMap();
  for (const auto& [name, attr] : schema) {
    auto it = fields.find(name);
    // An attribute missing from the object stays missing; no null entry is added for it.
    if (it == fields.end()) continue;
    if (attr.write_only) {
      it->second = Value::Null();
    } else if (attr.elem_block && attr.single) {
      it->second = StripWriteOnly(attr.elem_block->attributes, it->second);
    } else if (attr.elem_block) {
      it->second = EachElement(
          attr, it->second,
          [](const SchemaMap& block, const Value& e, size_t) { return StripWriteOnly(block, e); });
    }
  }
  return Value::Object(std::move(fields));
}

Value StripWriteOnly(const SchemaMap& schema, Value&& value) {
  // `value` has a name and so is an lvalue: without std::move this return path could copy it, and
  // the call below takes the copying overload.
  if (value.kind() != Value::Kind::kObject || !HoldsWriteOnly(schema)) return std::move(value);
  return StripWriteOnly(schema, static_cast<const Value&>(value));
}

// Works from a copy of `planned` and overwrites only write-only attributes, descending into single
// blocks and lists. All other fields keep their planned values, even where the configuration
// differs.
Value WithWriteOnly(const SchemaMap& schema, const Value& planned, const Value& config) {
  if (planned.kind() != Value::Kind::kObject || config.IsNull() || config.IsUnknown() ||
      !HoldsWriteOnly(schema)) {
    return planned;
  }
  std::map<std::string, Value> fields = planned.AsMap();
  for (const auto& [name, attr] : schema) {
    const Value c = Field(config, name);
    if (attr.write_only) {
      // Assigned even when the configuration has none: Field then gives null, which replaces
      // whatever was planned.
      fields[name] = c;
    } else if (attr.elem_block && attr.single) {
      fields[name] = WithWriteOnly(attr.elem_block->attributes, Field(planned, name), c);
    } else if (attr.elem_block && attr.type == Type::kList) {
      const std::vector<Value>& configured = c.AsElements();
      fields[name] =
          EachElement(attr, Field(planned, name),
                      [&configured](const SchemaMap& block, const Value& e, size_t i) {
                        // Elements pair up by index. With three planned and two configured, the
                        // third is returned unchanged; with a null or unknown configured list, all
                        // of them are.
                        return i < configured.size() ? WithWriteOnly(block, e, configured[i]) : e;
                      });
    }
  }
  return Value::Object(std::move(fields));
}

Diagnostics CheckWriteOnly(const SchemaMap& schema, const Value& config,
                           const HostCapabilities& host) {
  Diagnostics diags;
  // An empty result means nothing to refuse, either because the host supports these attributes or
  // because the schema has none.
  if (host.write_only_attributes || !HoldsWriteOnly(schema)) return diags;
  CheckFields(schema, config, {}, &diags);
  return diags;
}

}  // namespace nv::schema
