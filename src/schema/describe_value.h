// How error messages show a value: by itself where that is safe, else only
// by its kind. Pure functions; thread-safe.
#pragma once

#include <string>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// The kind of a value as a message names it: "a string", "a list", "null".
const char* KindName(const Value& value);

// How an error message shows a value that did not fit `attr`: a scalar as
// itself (a string quoted), unless the attribute is sensitive; a collection
// or object only by its kind ("a list", "an object"), as it may hold
// sensitive attributes. Messages reach the host's output and logs.
std::string DescribeValue(const Attribute& attr, const Value& value);

}  // namespace nv::schema
