// The schema as hosts see it and the type rules every engine operation and
// wire adapter shares: the implicit `id` attribute and `timeouts` block,
// zero values, fitting a value to an attribute (conversions and checks), and
// durations. Pure functions over immutable definitions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "schema/diagnostics.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace schema {

inline constexpr std::string_view kIdKey = "id";
inline constexpr std::string_view kTimeoutsKey = "timeouts";

// "create", "read", "update", "delete", "default".
std::string_view OperationName(Operation op);

// The resource's (or data source's) attributes plus the string `id`
// (optional and computed) unless it declares one, plus, when it declares
// timeouts, the block `timeouts` nested once with one optional string per
// declared operation.
SchemaMap EffectiveSchema(const Resource& resource);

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

// Fits `in` to the attribute: numbers to the integer/float kind, lists to
// sets and back, maps to objects of nested blocks (missing attributes null).
// Fails, naming `path`, when the kinds do not fit, a nested object names an
// attribute the block lacks, or an integer attribute gets a fraction.
nv::Error Coerce(const Attribute& attr, const Value& in, const std::string& path, Value* out);
// Coerces every attribute of an object; attributes missing from `in` become
// null. `in` may be null (the result is then null).
nv::Error CoerceObject(const SchemaMap& schema, const Value& in, const std::string& path,
                       Value* out);

// How an error message shows a value that did not fit `attr`: a scalar as
// itself (a string quoted), unless the attribute is sensitive; a collection
// or object only by its kind ("a list", "an object"), as it may hold
// sensitive attributes. Messages reach the host's output and logs.
std::string DescribeValue(const Attribute& attr, const Value& value);

// Replaces every unknown inside the value by null (sets are rebuilt, so
// elements that become equal merge).
Value UnknownsToNull(const Value& value);

// The object with every write-only attribute null, at any depth (what plans
// and stored states hold). `value` is an object of `schema`, or null.
Value StripWriteOnly(const SchemaMap& schema, const Value& value);
// `planned` with the write-only attributes taken from `config` at the same
// place: top level, single blocks and list elements by position (the planner
// keeps list elements in configuration order). Sets of blocks hold no
// write-only attributes. A null `planned` or `config` gives `planned`.
Value WithWriteOnly(const SchemaMap& schema, const Value& planned, const Value& config);

// Parses a duration as the host's users write them: a sequence of decimal
// numbers with optional fraction and a unit each ("ns", "us", "µs", "ms",
// "s", "m", "h"), like "90s", "3m", "1h30m", "1.5h"; or "0". Negative
// durations and anything else are rejected with nullopt.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace schema

namespace schema {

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

}  // namespace schema
