// gob::Type: our side's description of a Go type, from which the encoder
// derives the wire type definitions it sends once per stream, and the table of
// the interface type names the host registers with gob.
// Types are immutable once built (recursive struct types are completed with
// SetFields before first use); share them between threads freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv::plugin::netrpc::gob {

class Type;
using TypePtr = std::shared_ptr<const Type>;

struct TypeField {
  std::string name;
  TypePtr type;
};

class Type {
 public:
  enum class Kind {
    kBool,
    kInt,
    kUint,
    kFloat,
    kBytes,
    kString,
    kComplex,
    kInterface,
    kArray,
    kSlice,
    kMap,
    kStruct,
    kGobEncoder
  };

  // The built-in types. Go's int8..int64 are all kInt on the wire, uint8..
  // uint64 kUint, float32/64 kFloat.
  static TypePtr Bool();
  static TypePtr Int();
  static TypePtr Uint();
  static TypePtr Float();
  static TypePtr Bytes();
  static TypePtr String();
  static TypePtr Interface();

  // Composite types; an empty name gives Go's own spelling ("[]string",
  // "map[string]interface {}"), which is what Go sends for unnamed types.
  static TypePtr Slice(TypePtr elem, std::string name = "");
  static TypePtr Array(TypePtr elem, size_t length, std::string name = "");
  static TypePtr Map(TypePtr key, TypePtr elem, std::string name = "");
  static TypePtr Struct(std::string name, std::vector<TypeField> fields);
  // A struct to be completed later with SetFields, for recursive types.
  static std::shared_ptr<Type> DeclareStruct(std::string name);
  void SetFields(std::vector<TypeField> fields) { fields_ = std::move(fields); }
  // A type with its own GobEncode method: travels as opaque bytes.
  static TypePtr GobEncoder(std::string name);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const TypePtr& elem() const { return elem_; }
  const TypePtr& key() const { return key_; }
  size_t length() const { return length_; }
  const std::vector<TypeField>& fields() const { return fields_; }
  // True for the kinds that have a fixed id and are never defined on the wire.
  bool is_builtin() const { return kind_ <= Kind::kInterface; }

  explicit Type(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

 private:
  Kind kind_;
  std::string name_;
  TypePtr elem_;
  TypePtr key_;
  size_t length_ = 0;
  std::vector<TypeField> fields_;
};

// The type that the name of an interface value stands for: the names that
// Terraform registers ("map[string]interface {}", "[]interface {}",
// "[]map[string]interface {}", "map[string]string") and the ones gob
// registers itself ("string", "bool", "int", "int64", "uint32", "float64",
// "[]string", ...). Returns null for a name nobody registered.
TypePtr RegisteredType(std::string_view name);

}  // namespace nv::plugin::netrpc::gob
