// The host's JSON form of values (stored states, JSON DynamicValues) read
// into a generic tree for ConformObject: objects as maps, arrays as lists.
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

// Nesting deeper than this is refused: no schema of this style comes close,
// and the limit keeps hostile input from exhausting the stack.
inline constexpr int kMaxValueDepth = 64;

// Parses JSON text. Integers that fit 64 bits become Int, other numbers
// Float. Fails with a message on malformed JSON or too deep nesting.
nv::Error GenericFromJson(std::string_view text, Value* out);

}  // namespace nv::schema
