/*
 * Builds the descriptors of Go types and finds them by registered name. Built-ins are created once
 * and shared, while the composite factories return a new object on each call, linked to its
 * element and key types. The lookup table is filled through these same factories, so a name found
 * there leads to the same built-in objects that direct callers get.
 */
#include "plugin/netrpc/gob/type.h"

#include <map>
#include <mutex>

namespace nv::plugin::netrpc::gob {

namespace {

TypePtr Builtin(Type::Kind kind, const char* name) {
  return std::make_shared<const Type>(kind, name);
}

}  // namespace

// Each built-in is one shared object so that the encoder can tell them apart
// by address as well as by kind.
TypePtr Type::Bool() {
  // Initialization of a local static runs once even when several threads make the first call, so
  // callers cannot end up with different objects.
  static const TypePtr t = Builtin(Kind::kBool, "bool");
  return t;
}
TypePtr Type::Int() {
  static const TypePtr t = Builtin(Kind::kInt, "int");
  return t;
}
TypePtr Type::Uint() {
  static const TypePtr t = Builtin(Kind::kUint, "uint");
  return t;
}
TypePtr Type::Float() {
  static const TypePtr t = Builtin(Kind::kFloat, "float64");
  return t;
}
TypePtr Type::Bytes() {
  static const TypePtr t = Builtin(Kind::kBytes, "[]uint8");
  return t;
}
TypePtr Type::String() {
  static const TypePtr t = Builtin(Kind::kString, "string");
  return t;
}
TypePtr Type::Interface() {
  static const TypePtr t = Builtin(Kind::kInterface, "interface {}");
  return t;
}

TypePtr Type::Slice(TypePtr elem, std::string name) {
  // The name is derived before elem is moved from, and elem must not be null here. Slice(String())
  // is named "[]string".
  if (name.empty()) name = "[]" + elem->name();
  auto t = std::make_shared<Type>(Kind::kSlice, std::move(name));
  t->elem_ = std::move(elem);
  return t;
}

TypePtr Type::Array(TypePtr elem, size_t length, std::string name) {
  if (name.empty()) name = "[" + std::to_string(length) + "]" + elem->name();
  auto t = std::make_shared<Type>(Kind::kArray, std::move(name));
  t->elem_ = std::move(elem);
  t->length_ = length;
  return t;
}

TypePtr Type::Map(TypePtr key, TypePtr elem, std::string name) {
  if (name.empty()) name = "map[" + key->name() + "]" + elem->name();
  auto t = std::make_shared<Type>(Kind::kMap, std::move(name));
  t->key_ = std::move(key);
  t->elem_ = std::move(elem);
  return t;
}

TypePtr Type::Struct(std::string name, std::vector<TypeField> fields) {
  auto t = std::make_shared<Type>(Kind::kStruct, std::move(name));
  t->fields_ = std::move(fields);
  return t;
}

// The pointer is non-const because SetFields needs that; it converts to TypePtr, so the fields can
// refer back to the struct itself.
std::shared_ptr<Type> Type::DeclareStruct(std::string name) {
  return std::make_shared<Type>(Kind::kStruct, std::move(name));
}

TypePtr Type::GobEncoder(std::string name) {
  return std::make_shared<const Type>(Kind::kGobEncoder, std::move(name));
}

TypePtr RegisteredType(std::string_view name) {
  // Filled on the first call and never deleted, so lookups keep working during static destruction.
  // std::less<> lets find() take the string_view without building a std::string.
  static const std::map<std::string, TypePtr, std::less<>>* table = [] {
    auto* m = new std::map<std::string, TypePtr, std::less<>>();
    for (const char* n : {"int", "int8", "int16", "int32", "int64"}) (*m)[n] = Type::Int();
    for (const char* n : {"uint", "uint8", "uint16", "uint32", "uint64", "uintptr"})
      (*m)[n] = Type::Uint();
    for (const char* n : {"float32", "float64"}) (*m)[n] = Type::Float();
    (*m)["bool"] = Type::Bool();
    (*m)["string"] = Type::String();
    (*m)["[]uint8"] = Type::Bytes();
    for (const char* n : {"[]int", "[]int8", "[]int16", "[]int32", "[]int64"})
      (*m)[n] = Type::Slice(Type::Int(), n);
    // "[]uint8" is absent because it already maps to Bytes; listing it here would replace that
    // entry with a slice of integers.
    for (const char* n : {"[]uint", "[]uint16", "[]uint32", "[]uint64", "[]uintptr"}) {
      (*m)[n] = Type::Slice(Type::Uint(), n);
    }
    for (const char* n : {"[]float32", "[]float64"}) (*m)[n] = Type::Slice(Type::Float(), n);
    (*m)["[]bool"] = Type::Slice(Type::Bool(), "[]bool");
    (*m)["[]string"] = Type::Slice(Type::String(), "[]string");
    TypePtr generic_map = Type::Map(Type::String(), Type::Interface(), "map[string]interface {}");
    (*m)["map[string]interface {}"] = generic_map;
    (*m)["[]interface {}"] = Type::Slice(Type::Interface(), "[]interface {}");
    (*m)["[]map[string]interface {}"] = Type::Slice(generic_map, "[]map[string]interface {}");
    (*m)["map[string]string"] = Type::Map(Type::String(), Type::String(), "map[string]string");
    return m;
  }();
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

}  // namespace nv::plugin::netrpc::gob
