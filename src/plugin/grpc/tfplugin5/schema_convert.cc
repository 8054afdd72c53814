#include "plugin/grpc/tfplugin5/schema_convert.h"

#include <nlohmann/json.hpp>

#include "schema/attribute_shape.h"

namespace nv::plugin::tfplugin5 {

using schema::Attribute;
using schema::Type;

namespace {

nlohmann::json ObjectType(const schema::SchemaMap& attrs);

nlohmann::json TypeOf(const Attribute& attr) {
  if (attr.single && attr.elem_block) return ObjectType(attr.elem_block->attributes);
  switch (attr.type) {
    case Type::kString:
      return "string";
    case Type::kInt:
    case Type::kFloat:
      return "number";
    case Type::kBool:
      return "bool";
    case Type::kList:
    case Type::kSet: {
      const char* kind = attr.type == Type::kSet ? "set" : "list";
      if (schema::IsBlock(attr))
        return nlohmann::json::array({kind, ObjectType(attr.elem_block->attributes)});
      return nlohmann::json::array({kind, TypeOf(schema::ElementAttribute(attr))});
    }
    case Type::kMap:
      return nlohmann::json::array({"map", TypeOf(schema::ElementAttribute(attr))});
  }
  return "string";
}

nlohmann::json ObjectType(const schema::SchemaMap& attrs) {
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& [name, a] : attrs) fields[name] = TypeOf(a);
  return nlohmann::json::array({"object", fields});
}

void FillNestedBlock(const std::string& name, const Attribute& attr,
                     ::tfplugin5::Schema::NestedBlock* nb) {
  using Nesting = ::tfplugin5::Schema::NestedBlock;
  nb->set_type_name(name);
  FillBlock(attr.elem_block->attributes, nb->mutable_block());
  // The host shows a block's own description beside it (editors, `terraform
  // providers schema -json`); the attribute that holds the block carries it.
  nb->mutable_block()->set_description(attr.description);
  nb->mutable_block()->set_description_kind(::tfplugin5::PLAIN);
  if (attr.single) {
    nb->set_nesting(Nesting::SINGLE);
    return;
  }
  nb->set_nesting(attr.type == Type::kSet ? Nesting::SET : Nesting::LIST);
  int64_t min_items = attr.min_items;
  // A block has no "required" flag of its own; one item at least says it.
  if (attr.required && min_items == 0) min_items = 1;
  if (attr.optional) min_items = 0;
  nb->set_min_items(min_items);
  nb->set_max_items(attr.max_items);
}

// Whether any attribute of the block, at any depth, is sensitive.
bool HoldsSecret(const schema::SchemaMap& attrs) {
  for (const auto& [name, a] : attrs) {
    if (a.sensitive || (a.elem_block && HoldsSecret(a.elem_block->attributes))) return true;
  }
  return false;
}

}  // namespace

std::string TypeJson(const Attribute& attr) { return TypeOf(attr).dump(); }

void FillBlock(const schema::SchemaMap& schema, ::tfplugin5::Schema::Block* block) {
  for (const auto& [name, attr] : schema) {
    if (schema::IsConfigBlock(attr)) {
      FillNestedBlock(name, attr, block->add_block_types());
      continue;
    }
    auto* a = block->add_attributes();
    a->set_name(name);
    a->set_type(TypeJson(attr));
    a->set_description(attr.description);
    a->set_description_kind(::tfplugin5::PLAIN);
    const bool has_default = attr.default_value.has_value() || static_cast<bool>(attr.default_func);
    bool required = attr.required && !has_default;
    bool optional = attr.optional || (attr.required && has_default);
    if (!required && !optional && !attr.computed) optional = true;
    a->set_required(required);
    a->set_optional(optional);
    // The host holds a planned value that differs from the configuration
    // to be invalid unless the attribute is computed. The planner plans
    // such values for optional attributes left out of the configuration:
    // their default, or the zero value a read stored for what the API
    // leaves empty ("" or an empty set, so that it shows as no change). So
    // those go out as computed too (they stay optional); write-only ones
    // are always planned as null, and the host refuses them computed.
    a->set_computed(attr.computed || ((optional || has_default) && !attr.write_only));
    a->set_write_only(attr.write_only);
    // A computed-only list of blocks goes out as one attribute of objects,
    // and the host can mark sensitive only whole attributes: one secret
    // inside makes the whole attribute sensitive, or the host would show it.
    a->set_sensitive(attr.sensitive ||
                     (attr.elem_block && HoldsSecret(attr.elem_block->attributes)));
  }
}

void FillPath(const schema::AttributePath& path, ::tfplugin5::AttributePath* out) {
  for (const schema::PathStep& step : path) {
    if (step.kind == schema::PathStep::Kind::kSetElement) return;  // no address for it
    auto* s = out->add_steps();
    switch (step.kind) {
      case schema::PathStep::Kind::kAttribute:
        s->set_attribute_name(step.name);
        break;
      case schema::PathStep::Kind::kKey:
        s->set_element_key_string(step.name);
        break;
      case schema::PathStep::Kind::kIndex:
        s->set_element_key_int(step.index);
        break;
      case schema::PathStep::Kind::kSetElement:
        break;
    }
  }
}

void AppendDiagnostics(const schema::Diagnostics& diags,
                       google::protobuf::RepeatedPtrField<::tfplugin5::Diagnostic>* out) {
  for (const schema::Diagnostic& d : diags) {
    auto* p = out->Add();
    p->set_severity(d.severity == schema::Diagnostic::Severity::kError
                        ? ::tfplugin5::Diagnostic::ERROR
                        : ::tfplugin5::Diagnostic::WARNING);
    p->set_summary(d.summary);
    p->set_detail(d.detail);
    if (!d.path.empty()) FillPath(d.path, p->mutable_attribute());
  }
}

}  // namespace nv::plugin::tfplugin5
