// The DynamicValue codec of protocol 5: objects of a schema to and from
// msgpack (null as nil, unknown as an extension) and, for input, JSON.
// Pure functions over immutable schemas; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::plugin::tfplugin5 {

// Any msgpack value into a generic tree: maps as Map, arrays as List, any
// extension as Unknown (its payload, refinements included, is ignored),
// integers as Int (unsigned beyond int64 as Float), floats as Float. Fails
// on malformed or truncated input, trailing bytes, non-string map keys and
// nesting deeper than schema::kMaxValueDepth.
nv::Error GenericFromMsgpack(std::string_view bytes, schema::Value* out);

// An object of `schema` from msgpack or JSON bytes (empty bytes: null).
// Attributes the schema lacks are refused; numbers may come as text.
nv::Error DecodeMsgpack(const schema::SchemaMap& schema, std::string_view bytes,
                        schema::Value* out);
nv::Error DecodeJson(const schema::SchemaMap& schema, std::string_view bytes, schema::Value* out);

// msgpack of an object (or null) with exactly the schema's attributes:
// absent ones as nil, except that lists and sets of nested blocks are never
// nil but empty, as the host expects of blocks. Fails when a value does not
// fit its attribute's kind.
nv::Error EncodeMsgpack(const schema::SchemaMap& schema, const schema::Value& object,
                        std::string* out);

}  // namespace nv::plugin::tfplugin5
