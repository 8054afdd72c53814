// Fitting the generic tree a wire decoder produces to a schema. Pure
// functions over immutable definitions; thread-safe.
#pragma once

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

// How ConformObject treats what a decoder produced.
struct ConformOptions {
  // Drop attributes the schema does not have (a stored state written by an
  // older schema) instead of failing.
  bool drop_unknown_attributes = false;
};

// Fits a generic tree as a wire decoder produces it (every object a map,
// every array a list, unknowns and nulls anywhere) to the schema: maps become
// objects of nested blocks, lists become sets where the schema says so, and
// scalars written as text become numbers or booleans (and back). Fails with
// a message naming the attribute's dotted path.
nv::Error ConformObject(const SchemaMap& schema, const Value& generic,
                        const ConformOptions& options, Value* out);

}  // namespace nv::schema
