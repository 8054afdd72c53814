// schema::ResourceData: the state handle that the engine hands to every
// callback. It sees the prior state, the planned (or configured) values and
// the new state that the callback writes. One handle per call; not shared
// between threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace schema {

class ResourceData {
 public:
  // The resource identifier; empty for a resource not yet created. Setting
  // the empty identifier drops the resource from the host's state.
  const std::string& Id() const;
  void SetId(std::string id);

  // The attribute's value, or its kind's zero value ("", 0, false, empty
  // collection) when it has none. `path` is dotted: "name", "labels",
  // "template.0.password", "storage" (a list or set of blocks gives a list of
  // objects, sets in their stable order).
  Value Get(std::string_view path) const;
  std::string GetString(std::string_view path) const;
  int64_t GetInt(std::string_view path) const;
  double GetFloat(std::string_view path) const;
  bool GetBool(std::string_view path) const;
  // The strings of a list or set, in the collection's own order.
  std::vector<std::string> GetStrings(std::string_view path) const;
  // The elements of a list or set (of blocks or scalars).
  std::vector<Value> GetElements(std::string_view path) const;

  // The value and whether it is set to something other than the zero value.
  std::pair<Value, bool> GetOk(std::string_view path) const;

  // Whether the planned value differs from the prior state's, and both.
  bool HasChange(std::string_view path) const;
  std::pair<Value, Value> GetChange(std::string_view path) const;  // (old, new)

  // Writes a top-level attribute of the new state; fails when the value does
  // not fit the attribute's schema (unknown attribute, wrong kind).
  nv::Error Set(std::string_view key, const Value& value);

  // The current operation's timeout: the user's value, else the resource's
  // declared default, else 20 minutes.
  std::chrono::milliseconds Timeout(Operation op) const;
};

}  // namespace schema
