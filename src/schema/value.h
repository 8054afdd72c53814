// schema::Value: one value of the host's type system as the engine sees it:
// null, unknown (not known until apply), bool, number, string, and the
// collections list, set, map and object (an element of a nested block, or the
// whole object of a resource). Plain value type; safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nv::schema {

class Value {
 public:
  enum class Kind { kNull, kUnknown, kBool, kNumber, kString, kList, kSet, kMap, kObject };

  Value();  // null
  static Value Null();
  static Value Unknown();
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value String(std::string s);
  static Value List(std::vector<Value> elements);
  // Equal elements merge only when they are wholly known: an element that
  // holds an unknown value anywhere inside it stands for a value not chosen
  // yet, which may differ from every other element, so it is never taken
  // for a duplicate (the host's own rule; two new networks named by ids not
  // known until apply are two elements). The engine keeps the elements in
  // its own stable order (the order in which callbacks receive them).
  static Value Set(std::vector<Value> elements);
  // Like Set, but whether an element may merge with an equal one is given
  // by `mergeable` (one flag per element) instead of by its being wholly
  // known. For sets derived element by element from another set, such as
  // copies with unknowns filled in for a reader: an element that held an
  // unknown value stays apart even once it no longer does.
  // REQUIRES: mergeable.size() == elements.size().
  static Value SetMerging(std::vector<Value> elements, const std::vector<bool>& mergeable);
  static Value Map(std::map<std::string, Value> entries);
  static Value Object(std::map<std::string, Value> attributes);

  Kind kind() const;
  bool IsNull() const;
  bool IsUnknown() const;
  // True when neither the value nor anything inside it is unknown.
  bool IsWhollyKnown() const;

  // Accessors; each returns the kind's zero value when the value is of
  // another kind (or null/unknown).
  bool AsBool() const;
  int64_t AsInt() const;  // numbers are truncated toward zero
  double AsFloat() const;
  const std::string& AsString() const;
  const std::vector<Value>& AsElements() const;       // list or set
  const std::map<std::string, Value>& AsMap() const;  // map or object

  // Deep structural equality (sets compare as sets; unknown equals only
  // unknown). This is sameness of representation, as a plan compares a
  // planned value with a stored one; it is not the host's equality of
  // values, under which a value holding an unknown equals nothing. Set
  // membership follows the host's rule (see Set).
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // --- Additions beyond the accessors above ---

  // True for a number held as an integer (Int, or a whole number decoded
  // from the wire as one); false for every other value.
  bool IsInt() const { return kind_ == Kind::kNumber && is_int_; }
  // A total order over all values (kinds first, then contents; numbers by
  // their exact numeric value; every unknown alike). Sets are kept sorted by
  // it, which gives them their stable order. Returns <0, 0 or >0. A result of
  // 0 means "the same representation"; whether two set elements merge is
  // Set's decision, not this order's.
  static int Compare(const Value& a, const Value& b);
  bool operator<(const Value& other) const { return Compare(*this, other) < 0; }
  // A short human-readable rendering for messages and test failures, e.g.
  // {"labels": ["a", "b"], "name": "x", "power": <unknown>}.
  std::string DebugString() const;

 private:
  Kind kind_ = Kind::kNull;
  bool is_int_ = false;
  bool bool_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> elements_;
  std::map<std::string, Value> entries_;
};

// The attribute `name` of an object or map value; null where it has none.
Value Field(const Value& obj, const std::string& name);

}  // namespace nv::schema
