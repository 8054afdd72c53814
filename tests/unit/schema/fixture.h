// A resource definition shaped like the provider's own (a server with a set
// of storage blocks, a template list block that forces replacement, labels,
// computed and optional+computed attributes, a delete timeout), shared by
// the engine's tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "schema/attribute_builder.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema_test {

using schema::Attribute;
using schema::AttributeBuilder;
using schema::Bool;
using schema::Float;
using schema::Int;
using schema::ListOf;
using schema::MapOf;
using schema::SetOf;
using schema::String;
using schema::Type;
using schema::Value;

// Builds a new resource at each call, nested blocks included, so a test can alter its copy without
// affecting another. It sets no callbacks and no type_name; tests that need them add their own.
inline schema::Resource ServerLike() {
  schema::Resource r;
  Attribute name = String().Required().Validate(schema::NoZeroValues());
  r.schema["name"] = name;
  // The lower bound is what makes 0 cores fail with "expected cores to be at least (1), got 0".
  Attribute cores = Int().Required().Validate(schema::IntAtLeast(1));
  r.schema["cores"] = cores;
  Attribute location = String().Optional().ForceNew().Default(Value::String("loc-1"));
  r.schema["location"] = location;
  r.schema["ipv4"] = String().Optional();
  // Optional and computed together: the user may set it, and otherwise the provider decides, so a
  // plan can hold it as unknown.
  r.schema["power"] = Bool().Optional().Computed();
  r.schema["price"] = Float().Computed();
  Attribute labels = SetOf(Type::kString).Optional();
  r.schema["labels"] = labels;

  auto storage_block = std::make_shared<schema::Block>();
  storage_block->attributes["object_uuid"] = String().Required();
  Attribute boot = Bool().Optional().Default(Value::Bool(false));
  storage_block->attributes["bootdevice"] = boot;
  storage_block->attributes["capacity"] = Int().Computed();
  Attribute storage = AttributeBuilder(Type::kSet).Optional();
  // The attribute's own type says how elements are collected, here as a set, and the block says
  // what one element looks like.
  storage.elem_block = storage_block;
  storage.max_items = 2;
  r.schema["storage"] = storage;

  auto template_block = std::make_shared<schema::Block>();
  Attribute tuuid = String().Required().ForceNew();
  template_block->attributes["template_uuid"] = tuuid;
  // Sensitive inside a nested block, so tests can check that errors about the block or this
  // attribute keep the value out.
  Attribute password = String().Optional().ForceNew().Sensitive();
  template_block->attributes["password"] = password;
  Attribute tmpl = AttributeBuilder(Type::kList).Optional();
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
