// A resource definition shaped like the provider's own (a server with a set
// of storage blocks, a template list block that forces replacement, labels,
// computed and optional+computed attributes, a delete timeout), shared by
// the engine's tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema_test {

using schema::Attribute;
using schema::Type;
using schema::Value;

inline Attribute Attr(Type type, bool required, bool optional, bool computed) {
  Attribute a;
  a.type = type;
  a.required = required;
  a.optional = optional;
  a.computed = computed;
  return a;
}

inline schema::Resource ServerLike() {
  schema::Resource r;
  Attribute name = Attr(Type::kString, true, false, false);
  name.validate = schema::NoZeroValues();
  r.schema["name"] = name;
  Attribute cores = Attr(Type::kInt, true, false, false);
  cores.validate = schema::IntAtLeast(1);
  r.schema["cores"] = cores;
  Attribute location = Attr(Type::kString, false, true, false);
  location.force_new = true;
  location.default_value = Value::String("loc-1");
  r.schema["location"] = location;
  r.schema["ipv4"] = Attr(Type::kString, false, true, false);
  r.schema["power"] = Attr(Type::kBool, false, true, true);
  r.schema["price"] = Attr(Type::kFloat, false, false, true);
  Attribute labels = Attr(Type::kSet, false, true, false);
  labels.elem_type = Type::kString;
  r.schema["labels"] = labels;

  auto storage_block = std::make_shared<schema::Block>();
  storage_block->attributes["object_uuid"] = Attr(Type::kString, true, false, false);
  Attribute boot = Attr(Type::kBool, false, true, false);
  boot.default_value = Value::Bool(false);
  storage_block->attributes["bootdevice"] = boot;
  storage_block->attributes["capacity"] = Attr(Type::kInt, false, false, true);
  Attribute storage = Attr(Type::kSet, false, true, false);
  storage.elem_block = storage_block;
  storage.max_items = 2;
  r.schema["storage"] = storage;

  auto template_block = std::make_shared<schema::Block>();
  Attribute tuuid = Attr(Type::kString, true, false, false);
  tuuid.force_new = true;
  template_block->attributes["template_uuid"] = tuuid;
  Attribute password = Attr(Type::kString, false, true, false);
  password.force_new = true;
  password.sensitive = true;
  template_block->attributes["password"] = password;
  Attribute tmpl = Attr(Type::kList, false, true, false);
  tmpl.elem_block = template_block;
  tmpl.max_items = 1;
  tmpl.force_new = true;
  r.schema["template"] = tmpl;

  r.timeouts[schema::Operation::kDelete] = std::chrono::minutes(3);
  r.importable = true;
  return r;
}

inline Value Obj(std::map<std::string, Value> m) { return Value::Object(std::move(m)); }
inline Value Str(std::string s) { return Value::String(std::move(s)); }

}  // namespace nv::schema_test
