// A small fluent way to write attribute schemas, so that a schema reads as a
// table: String().Required().Description("..."). Builds plain Attribute
// values, for the provider's kinds and the tests' toy schemas alike; no state
// beyond the value being built, so any thread may use it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

class AttributeBuilder {
 public:
  explicit AttributeBuilder(Type type) { a_.type = type; }

  AttributeBuilder& Required() {
    a_.required = true;
    return *this;
  }
  AttributeBuilder& Optional() {
    a_.optional = true;
    return *this;
  }
  AttributeBuilder& Computed() {
    a_.computed = true;
    return *this;
  }
  AttributeBuilder& ForceNew() {
    a_.force_new = true;
    return *this;
  }
  AttributeBuilder& ForceNewIf(ForceNewIfFunc f) {
    a_.force_new_if = std::move(f);
    return *this;
  }
  AttributeBuilder& UnsetHint(std::string text) {
    a_.unset_hint = std::move(text);
    return *this;
  }
  AttributeBuilder& Sensitive() {
    a_.sensitive = true;
    return *this;
  }
  AttributeBuilder& WriteOnly() {
    a_.write_only = true;
    return *this;
  }
  AttributeBuilder& ConflictsWith(std::vector<std::string> names) {
    a_.conflicts_with = std::move(names);
    return *this;
  }
  AttributeBuilder& ExactlyOneOf(std::vector<std::string> names) {
    a_.exactly_one_of = std::move(names);
    return *this;
  }
  AttributeBuilder& Default(Value v) {
    a_.default_value = std::move(v);
    return *this;
  }
  AttributeBuilder& DefaultFunc(DefaultFunc f) {
    a_.default_func = std::move(f);
    return *this;
  }
  AttributeBuilder& Description(std::string text) {
    a_.description = std::move(text);
    return *this;
  }
  AttributeBuilder& Validate(ValidateFunc f) {
    a_.validate = std::move(f);
    return *this;
  }
  AttributeBuilder& MaxItems(int n) {
    a_.max_items = n;
    return *this;
  }
  AttributeBuilder& Elem(Type t) {
    a_.elem_type = t;
    return *this;
  }
  AttributeBuilder& Elem(SchemaMap block) {
    auto b = std::make_shared<Block>();
    b->attributes = std::move(block);
    a_.elem_block = std::move(b);
    return *this;
  }

  operator Attribute() const {
    return a_;
  }  // NOLINT(google-explicit-constructor): reads as a table

 private:
  Attribute a_;
};

inline AttributeBuilder String() { return AttributeBuilder(Type::kString); }
inline AttributeBuilder Int() { return AttributeBuilder(Type::kInt); }
inline AttributeBuilder Bool() { return AttributeBuilder(Type::kBool); }
inline AttributeBuilder Float() { return AttributeBuilder(Type::kFloat); }
inline AttributeBuilder SetOf(Type elem) {
  AttributeBuilder b(Type::kSet);
  b.Elem(elem);
  return b;
}
inline AttributeBuilder ListOf(Type elem) {
  AttributeBuilder b(Type::kList);
  b.Elem(elem);
  return b;
}
inline AttributeBuilder MapOf(Type elem) {
  AttributeBuilder b(Type::kMap);
  b.Elem(elem);
  return b;
}
inline AttributeBuilder SetOf(SchemaMap block) {
  AttributeBuilder b(Type::kSet);
  b.Elem(std::move(block));
  return b;
}
inline AttributeBuilder ListOf(SchemaMap block) {
  AttributeBuilder b(Type::kList);
  b.Elem(std::move(block));
  return b;
}

}  // namespace nv::schema
