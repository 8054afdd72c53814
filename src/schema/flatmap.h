// The flat string map in which Terraform 0.11 keeps a resource's attributes
// ("storage.#" = "1", "storage.0.object_uuid" = "...", "labels.<hash>",
// "tags.%"), and its conversion to and from the engine's objects: the
// protocol-4 adapter reads and writes the host's states with it, and the
// state upgrade reads the flat states that such a host stored. Pure
// functions over immutable schemas; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

using FlatMap = std::map<std::string, std::string>;

// What that host writes for a value that is not known until apply.
inline constexpr std::string_view kUnknownMarker = "74D93920-ED26-11E3-AC10-0800200C9A66";

// Flattens an object of `schema`. Null attributes are left out; unknown ones
// are written as kUnknownMarker (a collection's count key carries it);
// lists count with "#", sets with "#" and key their elements by the hash
// that SetElementHash gives (elements holding an unknown that share a key
// are written and counted once, as helper/schema's sets hold them), maps
// count with "%". The single-nested
// `timeouts` block is not flattened: that host keeps it apart, in Meta.
FlatMap Flatten(const SchemaMap& schema, const Value& object);

// Reads a flat map back into an object of `schema` (`timeouts` null). Keys
// the schema lacks are ignored (a state written by an older schema); a value
// that does not fit its attribute fails, naming the key. kUnknownMarker reads
// as unknown. The result is fitted with ConformObject.
nv::Error Unflatten(const SchemaMap& schema, const FlatMap& flat, Value* out);

// The key of a set element: the hash of its serialization as helper/schema
// computes it (crc32 of "v;" for scalars; of "name:value;" over the
// configurable attributes for blocks), prefixed by "~" when a configurable
// value inside is not known yet.
std::string SetElementHash(const Attribute& set_attr, const Value& element);

}  // namespace nv::schema
