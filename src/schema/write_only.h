// Write-only attributes kept out of plans and states, and put back for the
// callbacks that send them. Pure functions; thread-safe.
#pragma once

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// Whether `schema` has a write-only attribute at any depth.
bool HoldsWriteOnly(const SchemaMap& schema);

// The object with every write-only attribute null, at any depth (what plans
// and stored states hold). `value` is an object of `schema`, or null.
Value StripWriteOnly(const SchemaMap& schema, const Value& value);
// The same for a value the caller gives up: without write-only attributes
// to clear, it comes back as it is, not copied.
Value StripWriteOnly(const SchemaMap& schema, Value&& value);
// `planned` with the write-only attributes taken from `config` at the same
// place: top level, single blocks and list elements by position (the planner
// keeps list elements in configuration order). Sets of blocks hold no
// write-only attributes. A null `planned` or `config` gives `planned`.
Value WithWriteOnly(const SchemaMap& schema, const Value& planned, const Value& config);

}  // namespace nv::schema
