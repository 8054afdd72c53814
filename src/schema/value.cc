/*
 * Implements a tagged value: kind_ says which payload counts, and the accessors give a zero or
 * empty result for a wrong kind instead of failing. Lists, sets, maps and objects hold nested
 * values, so IsWhollyKnown, Compare and DebugString recurse. Compare defines one order over all
 * kinds, and equality as well as the sorting and merging of sets rest on it. Changing it therefore
 * changes which set elements are duplicates and the order in which they are kept.
 */
#include "schema/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/strings.h"

namespace nv::schema {

namespace {

// Accessors return references, so the empty results for a wrong kind need objects that outlive the
// call.
const std::string kEmptyString;
const std::vector<Value> kEmptyElements;
const std::map<std::string, Value> kEmptyEntries;

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Exact comparison of an integer with a double: converting either side to the
// other's type loses precision and would make the order intransitive, which
// std::sort does not forgive.
int CompareIntFloat(int64_t i, double d) {
  if (std::isnan(d)) return -1;  // NaN sorts after every number
  constexpr double kTwo63 = 9223372036854775808.0;
  // Both range tests must precede the cast, which is undefined for a double outside int64. -2^63
  // itself fits, hence the strict comparison on that side.
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  const auto t = static_cast<int64_t>(d);  // exact: |d| < 2^63
  if (i != t) return Sign(i, t);
  // With equal whole parts the fraction decides: 3 against 3.5 leaves 0.5 and gives -1; -3 against
  // -3.5 leaves -0.5 and gives 1.
  const double frac = d - static_cast<double>(t);
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

// NaN equals NaN and sorts last. With the plain operators it would seem equal to every number,
// which breaks the ordering that std::sort needs.
int CompareFloat(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Value::Value() = default;
Value Value::Null() { return Value(); }

Value Value::Unknown() {
  Value v;
  v.kind_ = Kind::kUnknown;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.is_int_ = true;
  v.int_ = i;
  v.float_ = static_cast<double>(i);
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.float_ = d;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.string_ = std::move(s);
  return v;
}

Value Value::List(std::vector<Value> elements) {
  Value v;
  v.kind_ = Kind::kList;
  v.elements_ = std::move(elements);
  return v;
}

// Only wholly known elements may merge: two unknowns compare equal but can turn out different, so
// both are kept.
Value Value::Set(std::vector<Value> elements) {
  std::vector<bool> mergeable;
  mergeable.reserve(elements.size());
  for (const Value& e : elements) mergeable.push_back(e.IsWhollyKnown());
  return SetMerging(std::move(elements), mergeable);
}

// Sorts indices rather than elements, so that `mergeable` can still be looked up by original
// position. For b, a, b, all mergeable, the order is 1, 0, 2 and the set a, b. An element beyond
// the end of `mergeable` is not merged.
Value Value::SetMerging(std::vector<Value> elements, const std::vector<bool>& mergeable) {
  std::vector<size_t> order(elements.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = Compare(elements[a], elements[b]);
    return c != 0 ? c < 0 : a < b;  // equal ones in their given order
  });
  Value v;
  v.kind_ = Kind::kSet;
  v.elements_.reserve(elements.size());
  // Within each run of equal elements, the mergeable ones become one element
  // and every other one stays on its own.
  for (size_t i = 0; i < order.size();) {
    // The end of the run is found before any of its elements is moved out; comparing afterwards
    // would read moved-from values.
    size_t end = i + 1;
    while (end < order.size() && Compare(elements[order[i]], elements[order[end]]) == 0) ++end;
    bool merged = false;
    for (size_t k = i; k < end; ++k) {
      const size_t at = order[k];
      // Equality is that of Compare, so the integer 1 and the float 1.0 merge, and the one given
      // first stays.
      if (at < mergeable.size() && mergeable[at]) {
        if (merged) continue;
        merged = true;
      }
      v.elements_.push_back(std::move(elements[at]));
    }
    i = end;
  }
  return v;
}

Value Value::Map(std::map<std::string, Value> entries) {
  Value v;
  v.kind_ = Kind::kMap;
  v.entries_ = std::move(entries);
  return v;
}

Value Value::Object(std::map<std::string, Value> attributes) {
  Value v;
  v.kind_ = Kind::kObject;
  v.entries_ = std::move(attributes);
  return v;
}

Value::Kind Value::kind() const { return kind_; }
bool Value::IsNull() const { return kind_ == Kind::kNull; }
bool Value::IsUnknown() const { return kind_ == Kind::kUnknown; }

// Null counts as known, and so does an empty collection.
bool Value::IsWhollyKnown() const {
  switch (kind_) {
    case Kind::kUnknown:
      return false;
    case Kind::kList:
    case Kind::kSet:
      return std::all_of(elements_.begin(), elements_.end(),
                         [](const Value& e) { return e.IsWhollyKnown(); });
    case Kind::kMap:
    case Kind::kObject:
      return std::all_of(entries_.begin(), entries_.end(),
                         [](const auto& e) { return e.second.IsWhollyKnown(); });
    default:
      return true;
  }
}

bool Value::AsBool() const { return kind_ == Kind::kBool && bool_; }

int64_t Value::AsInt() const {
  if (kind_ != Kind::kNumber) return 0;
  if (is_int_) return int_;
  // Truncate toward zero, saturating instead of overflowing.
  if (std::isnan(float_)) return 0;
  // As a double this literal rounds to 2^63, the first value too large for int64, so the final
  // cast sees only values in range.
  if (float_ >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (float_ <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(float_);
}

double Value::AsFloat() const {
  if (kind_ != Kind::kNumber) return 0;
  return is_int_ ? static_cast<double>(int_) : float_;
}

// The reference points into this value or to the shared empty string, so it must not outlive the
// value. The same goes for AsElements and AsMap.
const std::string& Value::AsString() const {
  return kind_ == Kind::kString ? string_ : kEmptyString;
}

const std::vector<Value>& Value::AsElements() const {
  return (kind_ == Kind::kList || kind_ == Kind::kSet) ? elements_ : kEmptyElements;
}

const std::map<std::string, Value>& Value::AsMap() const {
  return (kind_ == Kind::kMap || kind_ == Kind::kObject) ? entries_ : kEmptyEntries;
}

// Different kinds order by their place in Kind, so a list never equals a set with the same
// elements, nor a map an object.
int Value::Compare(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return a.kind_ < b.kind_ ? -1 : 1;
  switch (a.kind_) {
    case Kind::kNull:
    case Kind::kUnknown:
      return 0;
    case Kind::kBool:
      return a.bool_ == b.bool_ ? 0 : (a.bool_ ? 1 : -1);
    case Kind::kNumber:
      if (a.is_int_ && b.is_int_) return Sign(a.int_, b.int_);
      if (a.is_int_) return CompareIntFloat(a.int_, b.float_);
      // The operands are swapped, hence the minus: 2.5 against 2 asks for 2 against 2.5, gets -1
      // and returns 1.
      if (b.is_int_) return -CompareIntFloat(b.int_, a.float_);
      return CompareFloat(a.float_, b.float_);
    case Kind::kString:
      return a.string_.compare(b.string_) < 0 ? -1 : (a.string_ == b.string_ ? 0 : 1);
    case Kind::kList:
    case Kind::kSet: {
      // The first difference decides, and length only breaks a tie: [1, 2] comes before [1, 2, 0],
      // but [2] after [1, 5].
      const size_t n = std::min(a.elements_.size(), b.elements_.size());
      for (size_t i = 0; i < n; ++i) {
        if (int c = Compare(a.elements_[i], b.elements_[i]); c != 0) return c;
      }
      return Sign(static_cast<int64_t>(a.elements_.size()),
                  static_cast<int64_t>(b.elements_.size()));
    }
    case Kind::kMap:
    case Kind::kObject: {
      // Both sides are walked in key order, so {a: 9} comes before {b: 1} by key alone. An
      // attribute present as null differs from an absent one.
      auto ia = a.entries_.begin();
      auto ib = b.entries_.begin();
      for (; ia != a.entries_.end() && ib != b.entries_.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return ia->first < ib->first ? -1 : 1;
        if (int c = Compare(ia->second, ib->second); c != 0) return c;
      }
      if (ia == a.entries_.end() && ib == b.entries_.end()) return 0;
      return ia == a.entries_.end() ? -1 : 1;
    }
  }
  return 0;
}

bool Value::operator==(const Value& other) const { return Compare(*this, other) == 0; }

std::string Value::DebugString() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kUnknown:
      return "<unknown>";
    case Kind::kBool:
      return bool_ ? "true" : "false";
    case Kind::kNumber:
      return is_int_ ? std::to_string(int_) : fmt::format("{}", float_);
    case Kind::kString:
      return nv::GoQuote(string_);
    case Kind::kList:
    case Kind::kSet: {
      // The prefix tells a set from a list; maps and objects print alike.
      std::string out = kind_ == Kind::kSet ? "set[" : "[";
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (i) out += ", ";
        out += elements_[i].DebugString();
      }
      return out + "]";
    }
    case Kind::kMap:
    case Kind::kObject: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : entries_) {
        if (!first) out += ", ";
        first = false;
        out += nv::GoQuote(k) + ": " + v.DebugString();
      }
      return out + "}";
    }
  }
  return "";
}

// Returns null for a missing attribute, for one that holds null, and for an `obj` that is neither
// map nor object, since AsMap is then empty.
Value Field(const Value& obj, const std::string& name) {
  auto it = obj.AsMap().find(name);
  return it == obj.AsMap().end() ? Value::Null() : it->second;
}

}  // namespace nv::schema
