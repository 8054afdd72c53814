// A small fluent way to write attribute schemas, so that each resource's
// schema reads as a table: String().Required().Description("..."). Builds
// plain schema::Attribute values; no state beyond the value being built.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::norvane {

// Gathers the settings of one attribute in a_ and hands out a copy of it when a schema::Attribute
// is asked for. The free functions below fix the type first; each setter then changes a_ and
// returns the same builder, so calls chain in whatever order reads best. No setter checks its
// setting against the others.
class AttributeBuilder {
 public:
  explicit AttributeBuilder(schema::Type type) { a_.type = type; }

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
  AttributeBuilder& ForceNewIf(schema::ForceNewIfFunc f) {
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
  // Replaces the list instead of adding to it: ConflictsWith({"a"}) followed by
  // ConflictsWith({"b"}) keeps only b, so all names belong in one call.
  AttributeBuilder& ConflictsWith(std::vector<std::string> names) {
    a_.conflicts_with = std::move(names);
    return *this;
  }
  AttributeBuilder& ExactlyOneOf(std::vector<std::string> names) {
    a_.exactly_one_of = std::move(names);
    return *this;
  }
  AttributeBuilder& Default(schema::Value v) {
    a_.default_value = std::move(v);
    return *this;
  }
  AttributeBuilder& DefaultFunc(schema::DefaultFunc f) {
    a_.default_func = std::move(f);
    return *this;
  }
  AttributeBuilder& Description(std::string text) {
    a_.description = std::move(text);
    return *this;
  }
  AttributeBuilder& Validate(schema::ValidateFunc f) {
    a_.validate = std::move(f);
    return *this;
  }
  AttributeBuilder& MaxItems(int n) {
    a_.max_items = n;
    return *this;
  }
  AttributeBuilder& Elem(schema::Type t) {
    a_.elem_type = t;
    return *this;
  }
  // Moves the nested schema into a shared Block, so copies of the attribute point to one block
  // instead of duplicating the map. elem_type stays as it was.
  AttributeBuilder& Elem(schema::SchemaMap block) {
    auto b = std::make_shared<schema::Block>();
    b->attributes = std::move(block);
    a_.elem_block = std::move(b);
    return *this;
  }

  // Copies a_, so the builder stays usable and later setters do not change an attribute already
  // taken from it.
  operator schema::Attribute() const {
    return a_;
  }  // NOLINT(google-explicit-constructor): reads as a table

 private:
  schema::Attribute a_;
};

inline AttributeBuilder String() { return AttributeBuilder(schema::Type::kString); }
inline AttributeBuilder Int() { return AttributeBuilder(schema::Type::kInt); }
inline AttributeBuilder Bool() { return AttributeBuilder(schema::Type::kBool); }
inline AttributeBuilder Float() { return AttributeBuilder(schema::Type::kFloat); }
// Elem returns a reference to the temporary builder. std::move lets the result be moved out of it;
// a plain return would copy everything gathered so far.
inline AttributeBuilder SetOf(schema::Type elem) {
  return std::move(AttributeBuilder(schema::Type::kSet).Elem(elem));
}
inline AttributeBuilder ListOf(schema::Type elem) {
  return std::move(AttributeBuilder(schema::Type::kList).Elem(elem));
}
inline AttributeBuilder SetOf(schema::SchemaMap block) {
  return std::move(AttributeBuilder(schema::Type::kSet).Elem(std::move(block)));
}
inline AttributeBuilder ListOf(schema::SchemaMap block) {
  return std::move(AttributeBuilder(schema::Type::kList).Elem(std::move(block)));
}
// The labels set that every object kind carries.
inline AttributeBuilder Labels() {
  // Still a builder, so a kind can chain more settings; another Description would replace this
  // text.
  return std::move(SetOf(schema::Type::kString).Optional().Description("List of labels."));
}

}  // namespace nv::norvane
