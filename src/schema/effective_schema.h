// The schema of a resource or data source as hosts see it: its attributes
// plus the implicit `id` attribute and, with declared timeouts, the
// `timeouts` block. Pure functions over immutable definitions; thread-safe.
#pragma once

#include <string_view>

#include "schema/schema.h"

namespace nv::schema {

inline constexpr std::string_view kIdKey = "id";
inline constexpr std::string_view kTimeoutsKey = "timeouts";

// "create", "read", "update", "delete", "default".
std::string_view OperationName(Operation op);

// The resource's (or data source's) attributes plus the string `id`
// (optional and computed) unless it declares one, plus, when it declares
// timeouts, the block `timeouts` nested once with one optional string per
// declared operation.
SchemaMap EffectiveSchema(const Resource& resource);

}  // namespace nv::schema
