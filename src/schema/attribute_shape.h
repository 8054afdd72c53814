// What an attribute is beyond its declared fields: a block or a scalar
// collection, seen in configuration or not, its element and its default.
// Pure functions over immutable definitions; thread-safe.
#pragma once

#include <optional>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// Whether the attribute holds nested blocks (a list or set of objects), the
// single-nested `timeouts` block included.
bool IsBlock(const Attribute& attr);
// Whether a block attribute is offered to the host as a nested block that
// configurations write; computed-only blocks are plain attributes of type
// list/set of objects instead, as they never appear in configuration.
bool IsConfigBlock(const Attribute& attr);
// Whether the host may see the attribute in configuration at all.
inline bool IsConfigurable(const Attribute& attr) {
  return attr.required || attr.optional || !attr.computed;
}
// The element of a list/set/map of scalars, as an attribute of its own
// (string when the definition names no element type).
Attribute ElementAttribute(const Attribute& attr);
// The declared default (static, else from the default function), if any.
std::optional<Value> DefaultOf(const Attribute& attr);

}  // namespace nv::schema
