// gob::Value: a generic tree for the values that travel in Go's gob encoding
// (the shape of the data, not its Go type), and gob::Type: the descriptors
// that say how a value is laid out on the wire when we send it.
// Values and types are plain immutable-after-build data; share them freely
// between threads once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nv::plugin::netrpc::gob {

class Value;
struct MapEntry;
struct StructField;
struct InterfaceData;

// A value as gob carries it. Nil stands for everything Go leaves out of a
// transmission: a nil pointer, map, slice or interface, and a struct field
// that was not sent. Reading a Nil through the As* accessors gives the zero
// value of the asked kind, as Go's decoder leaves zero values in place.
class Value {
 public:
  enum class Kind {
    kNil,
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kBytes,
    kList,
    kMap,
    kStruct,
    kInterface
  };

  Value() = default;
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double d);
  static Value String(std::string s);
  static Value Bytes(std::string b);
  // A slice or array.
  static Value List(std::vector<Value> items);
  static Value Map(std::vector<MapEntry> entries);
  // A struct with the fields that are present, in any order.
  static Value Struct(std::vector<StructField> fields);
  // A non-nil interface value: the concrete type's registered name (as Go's
  // gob.Register spells it, e.g. "map[string]interface {}") and the value.
  static Value Interface(std::string type_name, Value value);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_nil() const { return kind() == Kind::kNil; }

  bool AsBool() const;
  int64_t AsInt() const;    // kInt, or a kUint that fits
  uint64_t AsUint() const;  // kUint, or a non-negative kInt
  double AsFloat() const;
  // kString or kBytes; empty for anything else.
  const std::string& AsString() const;
  const std::vector<Value>& AsList() const;  // empty unless kList
  const std::vector<MapEntry>& AsMap() const;
  const std::vector<StructField>& AsStruct() const;
  // For kInterface: the registered name and the held value; "" and Nil otherwise.
  const std::string& InterfaceName() const;
  const Value& InterfaceValue() const;

  // The struct field called `name`, or Nil when absent (or not a struct).
  const Value& Field(std::string_view name) const;
  // Sets (or replaces) a struct field; turns a Nil into an empty struct first.
  // REQUIRES: kind() is kNil or kStruct.
  void SetField(std::string name, Value value);
  // The map entry whose key is the string `key`, or Nil.
  const Value& MapGet(std::string_view key) const;

  // A short readable rendering for test failures and logs.
  std::string DebugString() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct BytesData {
    std::string bytes;
    bool operator==(const BytesData&) const = default;
  };
  using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, BytesData,
                            std::vector<Value>, std::vector<MapEntry>, std::vector<StructField>,
                            std::shared_ptr<const InterfaceData>>;
  Data data_;
};

struct MapEntry {
  Value key;
  Value value;
  bool operator==(const MapEntry&) const = default;
};

struct StructField {
  std::string name;
  Value value;
  bool operator==(const StructField&) const = default;
};

struct InterfaceData {
  std::string type_name;
  Value value;
  bool operator==(const InterfaceData&) const = default;
};

// Shorthands for the shapes the host's calls use most.
Value StringMap(const std::vector<std::pair<std::string, std::string>>& entries);
Value StringList(const std::vector<std::string>& items);

}  // namespace nv::plugin::netrpc::gob
