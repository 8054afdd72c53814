// Zero values and nulls: the value an attribute without one reads as, the
// check for "not set", and the replacement of unknowns. Pure functions;
// thread-safe.
#pragma once

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// The kind's zero value: "", 0, false, empty list/set/map; for a single
// block an object of zero values.
Value ZeroValue(const Attribute& attr);
// The value with nulls and unknowns replaced by zero values, recursively
// into nested blocks (what callbacks see through the state handle). Set
// elements that held an unknown do not merge with an equal element after
// filling; wholly known ones that become equal do.
Value ZeroFilled(const Attribute& attr, const Value& value);
// Whether the value is null, unknown or its kind's zero value. A value that
// is known but holds an unknown inside it is not zero.
bool IsNullOrZero(const Attribute& attr, const Value& value);

// Replaces every unknown inside the value by null (sets are rebuilt, so
// elements that become equal merge).
Value UnknownsToNull(const Value& value);

}  // namespace nv::schema
