// Fitting a value to an attribute: the conversions the type rules allow and
// the checks that refuse the rest, with messages naming the attribute's path.
// Pure functions over immutable definitions; thread-safe.
#pragma once

#include <string>

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

// Fits `in` to the attribute: numbers to the integer/float kind, lists to
// sets and back, maps to objects of nested blocks (missing attributes null).
// Fails, naming `path`, when the kinds do not fit, a nested object names an
// attribute the block lacks, or an integer attribute gets a fraction.
nv::Error Coerce(const Attribute& attr, const Value& in, const std::string& path, Value* out);
// Coerces every attribute of an object; attributes missing from `in` become
// null. `in` may be null (the result is then null).
nv::Error CoerceObject(const SchemaMap& schema, const Value& in, const std::string& path,
                       Value* out);

}  // namespace nv::schema
