/*
 * Turns a value into text for error messages. DescribeValue prints a scalar's content when the
 * attribute is not sensitive and otherwise falls back on the kind from KindName.
 */
#include "schema/describe_value.h"

namespace nv::schema {

const char* KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kUnknown:
      return "an unknown value";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kNumber:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kList:
      return "a list";
    case Value::Kind::kSet:
      return "a set";
    case Value::Kind::kMap:
      return "a map";
    case Value::Kind::kObject:
      return "an object";
  }
  return "a value";
}

std::string DescribeValue(const Attribute& attr, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
    case Value::Kind::kNumber:
    case Value::Kind::kString:
      if (!attr.sensitive) return value.DebugString();
      return std::string(KindName(value)) + " (sensitive)";
    // Null and unknown land here with the collections; the one flag on `attr` could not speak for
    // attributes nested inside.
    default:
      return KindName(value);
  }
}

}  // namespace nv::schema
