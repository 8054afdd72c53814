#include "schema/attribute_shape.h"

namespace nv::schema {

bool IsBlock(const Attribute& attr) {
  return attr.elem_block != nullptr && (attr.type == Type::kList || attr.type == Type::kSet);
}

bool IsConfigBlock(const Attribute& attr) {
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

}  // namespace nv::schema
