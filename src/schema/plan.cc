// The planner: the planned state from the stored state and the configuration.
//
// Rules, attribute by attribute:
// - configured values are planned as written; defaults fill what is unset;
// - an optional+computed attribute left out keeps the stored value (unknown
//   on a create); a computed-only one is unknown on a create and kept after;
// - an optional attribute left out whose stored value is its kind's zero
//   value ("", 0, false, empty) keeps that value: reads store zero values for
//   what the API leaves empty, and that must not show as a change;
// - inside a set of blocks, each configured element takes its computed
//   values from the stored element with the same configured values; list
//   elements take them from the stored element at the same position;
// - attributes that force replacement and change are reported as paths, and
//   so are those whose change from the stored value the attribute's own
//   rule says replaces (growing a disk does not, shrinking it does);
// - a value that holds an unknown is planned as written and counts as a
//   change: it is never taken for the zero value or for the stored value,
//   and set elements that hold one never merge (Value::Set);
// - write-only attributes are planned as null (the callbacks get their
//   values from the configuration at apply);
// - the `timeouts` block is planned as written, as the host requires of
//   every configured value; a change of it alone is an update that only
//   the state sees (the apply calls no callback for it).
#include <fmt/format.h>

#include <iterator>

#include "schema/attribute_shape.h"
#include "schema/coerce.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "schema/resource_data.h"
#include "schema/write_only.h"
#include "schema/zero_value.h"

namespace nv::schema {

namespace {

// Whether an object being planned has a stored counterpart.
enum class Origin { kUpdate, kCreate };
// Whether attributes that force replacement are named below a point (not
// inside a set element, which has no address).
enum class ReplacePaths { kCollect, kIgnore };

Origin OriginOf(bool create) { return create ? Origin::kCreate : Origin::kUpdate; }

struct Planner {
  std::vector<AttributePath>* replace;

  // The field's value, or a null that lives as long as the program. No
  // copy: the planner reads the stored and configured trees many times.
  static const Value& Field(const Value& obj, const std::string& name) {
    static const Value kNull;
    auto it = obj.AsMap().find(name);
    return it == obj.AsMap().end() ? kNull : it->second;
  }

  // The fields of an object, read in the schema's order: the schema and
  // the object's map are sorted alike, so each look-up only steps forward.
  class Fields {
   public:
    explicit Fields(const Value& obj) : it_(obj.AsMap().begin()), end_(obj.AsMap().end()) {}
    // The field `name`, or a null. REQUIRES: names come in ascending order.
    const Value& Next(const std::string& name) {
      static const Value kNull;
      while (it_ != end_ && it_->first < name) ++it_;
      return it_ != end_ && it_->first == name ? it_->second : kNull;
    }

   private:
    std::map<std::string, Value>::const_iterator it_;
    std::map<std::string, Value>::const_iterator end_;
  };

  static AttributePath With(const AttributePath& base, PathStep step) {
    AttributePath p = base;
    p.push_back(std::move(step));
    return p;
  }

  static bool ComputedOnly(const Attribute& a) { return a.computed && !a.optional && !a.required; }

  // kCreate: there is no stored counterpart (prior is null). kCollect:
  // replacement paths below here can be named (not inside a set element).
  Value PlanFields(const SchemaMap& schema, const Value& prior, const Value& config, Origin origin,
                   const AttributePath& path, ReplacePaths paths) {
    static const Value kNull;
    const bool create = origin == Origin::kCreate;
    const bool collect = paths == ReplacePaths::kCollect;
    std::map<std::string, Value> out;
    Fields stored(create ? kNull : prior);
    Fields configured(config);
    for (const auto& [name, attr] : schema) {
      const Value& p = stored.Next(name);
      const Value& c = configured.Next(name);
      // The path is spelt out only where it can be reported.
      const bool nested = attr.elem_block != nullptr;
      const bool conditional = !attr.force_new && attr.force_new_if && path.empty();
      const bool reportable = !create && collect && (attr.force_new || conditional);
      AttributePath ap;
      if (nested || reportable) ap = With(path, PathStep::Attribute(name));
      Value planned;
      if (attr.single && attr.elem_block) {
        planned = c.IsNull() || c.IsUnknown()
                      ? c
                      : PlanFields(attr.elem_block->attributes, p, c,
                                   OriginOf(create || p.IsNull()), ap, paths);
      } else if (IsConfigBlock(attr)) {
        planned = PlanBlocks(attr, p, c, origin, ap, paths);
      } else {
        planned = PlanPlain(attr, p, c, create);
      }
      // Blocks not known yet (a dynamic block over an unknown collection)
      // may turn out to be anything, so they count as a change.
      if (reportable && planned != p &&
          (!conditional || (!planned.IsNull() && !p.IsNull() && planned.IsWhollyKnown() &&
                            attr.force_new_if(p, planned)))) {
        const bool both_empty_blocks = IsBlock(attr) && !attr.single && !planned.IsUnknown() &&
                                       IsNullOrZero(attr, planned) && IsNullOrZero(attr, p);
        if (!both_empty_blocks) replace->push_back(std::move(ap));
      }
      // The schema is sorted as the map is: each field goes at the end.
      out.emplace_hint(out.end(), name, std::move(planned));
    }
    return Value::Object(std::move(out));
  }

  static Value PlanPlain(const Attribute& attr, const Value& p, const Value& c, bool create) {
    if (ComputedOnly(attr)) return create ? Value::Unknown() : p;
    if (c.IsUnknown()) return c;
    // A value with an unknown inside it is neither the zero value nor the
    // stored value: it is planned as written, so that the host sees every
    // element of it (zero-filling would turn it into something known).
    if (!c.IsWhollyKnown()) return c;
    if (!c.IsNull()) {
      // Written as the zero value while nothing is stored: no change either.
      if (!create && attr.optional && p.IsNull() && IsNullOrZero(attr, c)) return p;
      if (!create && c == p) return p;  // what the next line finds, without two copies
      if (!create && ZeroFilled(attr, c) == ZeroFilled(attr, p) && !p.IsNull()) return p;
      return c;
    }
    if (std::optional<Value> def = DefaultOf(attr); def && !def->IsNull()) {
      Value fitted;
      if (Coerce(attr, *def, "default", &fitted).ok()) return fitted;
      return *def;
    }
    if (attr.computed) return create ? Value::Unknown() : p;
    if (!create && IsNullOrZero(attr, p)) return p;
    return Value::Null();
  }

  // Whether a stored block element carries the same configured values as a
  // planned-as-new configured element. Values the configuration leaves to
  // the provider (unknown in `fresh`) and nested blocks are not compared; an
  // element whose configured values are not known yet matches nothing, so
  // that it does not borrow another element's computed values.
  static bool SameConfigured(const SchemaMap& block, const Value& configured, const Value& fresh,
                             const Value& stored) {
    for (const auto& [name, attr] : block) {
      if (ComputedOnly(attr) || IsBlock(attr)) continue;
      if (!Field(configured, name).IsWhollyKnown()) return false;
      const Value& f = Field(fresh, name);
      if (!f.IsWhollyKnown()) continue;
      if (ZeroFilled(attr, f) != ZeroFilled(attr, Field(stored, name))) return false;
    }
    return true;
  }

  static bool HasForceNew(const SchemaMap& block) {
    for (const auto& [name, attr] : block) {
      if (attr.force_new) return true;
      if (attr.elem_block && HasForceNew(attr.elem_block->attributes)) return true;
    }
    return false;
  }

  // The values of the attributes that force replacement, element by element.
  // Unknown values stay unknown: an element whose replacing value is not
  // known yet matches no stored element (it is a change), and stays apart
  // from other such elements in a set.
  static Value ForceNewProjection(const SchemaMap& block, const Value& elements, bool as_set) {
    std::vector<Value> out;
    for (const Value& e : elements.AsElements()) {
      std::map<std::string, Value> fields;
      for (const auto& [name, attr] : block) {
        if (!attr.force_new) continue;
        const Value& v = Field(e, name);
        fields[name] = v.IsWhollyKnown() ? ZeroFilled(attr, v) : v;
      }
      out.push_back(Value::Object(std::move(fields)));
    }
    return as_set ? Value::Set(std::move(out)) : Value::List(std::move(out));
  }

  Value PlanBlocks(const Attribute& attr, const Value& p, const Value& c, Origin origin,
                   const AttributePath& path, ReplacePaths paths) {
    const bool create = origin == Origin::kCreate;
    const bool collect = paths == ReplacePaths::kCollect;
    const bool is_set = attr.type == Type::kSet;
    const SchemaMap& block = attr.elem_block->attributes;
    if (c.IsUnknown()) return c;
    const std::vector<Value>& configured = c.AsElements();
    if (configured.empty() && attr.computed) return create ? Value::Unknown() : p;

    const std::vector<Value>& stored = p.AsElements();
    std::vector<bool> used(stored.size(), false);
    std::vector<Value> planned;
    std::vector<AttributePath> ignored;
    for (size_t i = 0; i < configured.size(); ++i) {
      const Value& ce = configured[i];
      if (ce.IsUnknown()) {
        planned.push_back(ce);
        continue;
      }
      const Value* match = nullptr;
      if (is_set) {
        Planner fresh_planner{&ignored};
        const Value fresh = fresh_planner.PlanFields(block, Value::Null(), ce, Origin::kCreate,
                                                     path, ReplacePaths::kIgnore);
        for (size_t j = 0; j < stored.size(); ++j) {
          if (!used[j] && SameConfigured(block, ce, fresh, stored[j])) {
            used[j] = true;
            match = &stored[j];
            break;
          }
        }
      } else if (i < stored.size()) {
        match = &stored[i];
      }
      const PathStep step = is_set ? PathStep::SetElement(static_cast<int64_t>(i))
                                   : PathStep::Index(static_cast<int64_t>(i));
      planned.push_back(PlanFields(
          block, match ? *match : Value::Null(), ce, OriginOf(match == nullptr), With(path, step),
          collect && !is_set ? ReplacePaths::kCollect : ReplacePaths::kIgnore));
    }
    Value result = is_set ? Value::Set(std::move(planned)) : Value::List(std::move(planned));
    if (!create && p.IsNull() && result.AsElements().empty()) return p;
    if (!create && collect && !attr.force_new && HasForceNew(block)) {
      // Elements added or removed, or (in a set) changed, when what changed
      // forces replacement; changes inside list elements were named above.
      const bool count_changed = result.AsElements().size() != stored.size();
      if ((count_changed || is_set) &&
          ForceNewProjection(block, result, is_set) != ForceNewProjection(block, p, is_set)) {
        replace->push_back(path);
      }
    }
    return result;
  }
};

}  // namespace

PlanResult Plan(const Resource& resource, const Value& prior, const Value& config) {
  if (config.IsNull()) return {};  // destroy: nothing planned
  const SchemaMap schema = EffectiveSchema(resource);
  return Plan(TypedResource{&resource, &schema}, prior, config);
}

PlanResult Plan(const TypedResource& type, const Value& prior, const Value& config) {
  const Resource& resource = *type.def;
  const SchemaMap& schema = *type.schema;
  PlanResult result;
  if (config.IsNull()) return result;  // destroy: nothing planned
  Planner planner{&result.requires_replace};
  // Write-only values never enter a plan: planned as null, they never differ
  // from what is stored either.
  if (HoldsWriteOnly(schema)) {
    result.planned =
        planner.PlanFields(schema, StripWriteOnly(schema, prior), StripWriteOnly(schema, config),
                           OriginOf(prior.IsNull()), {}, ReplacePaths::kCollect);
  } else {
    result.planned = planner.PlanFields(schema, prior, config, OriginOf(prior.IsNull()), {},
                                        ReplacePaths::kCollect);
  }
  if (resource.plan_warnings && !prior.IsNull() && result.requires_replace.empty() &&
      result.planned != prior) {
    const ResourceData d(resource, schema, prior, result.planned);
    Diagnostics found = resource.plan_warnings(d);
    result.diags.insert(result.diags.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
  }
  return result;
}

}  // namespace nv::schema
