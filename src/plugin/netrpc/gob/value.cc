/*
 * Builds, reads, compares and prints the tree of values. Each factory stores one alternative of
 * the variant in data_, and kind() is that alternative's index, so the order of the alternatives
 * and the order of Kind must stay the same. Accessors do not fail on a kind mismatch: they return
 * a zero value or a reference to a shared empty object, which lets callers chain Field, MapGet and
 * InterfaceValue without checking each step.
 */
#include "plugin/netrpc/gob/value.h"

#include <fmt/format.h>

#include <limits>

#include "util/strings.h"

namespace nv::plugin::netrpc::gob {

namespace {

// Allocated once and never freed, so references returned for missing values stay valid even during
// static destruction.
const Value& NilValue() {
  static const Value* nil = new Value();
  return *nil;
}

const std::string& EmptyString() {
  static const std::string* empty = new std::string();
  return *empty;
}

template <typename T>
const T& EmptyOf() {
  static const T* empty = new T();
  return *empty;
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.data_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.data_ = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.data_ = u;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.data_ = d;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}
// The BytesData wrapper gives bytes their own alternative; a bare std::string would be stored as
// kString.
Value Value::Bytes(std::string b) {
  Value v;
  v.data_ = BytesData{std::move(b)};
  return v;
}
Value Value::List(std::vector<Value> items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}
Value Value::Map(std::vector<MapEntry> entries) {
  Value v;
  v.data_ = std::move(entries);
  return v;
}
Value Value::Struct(std::vector<StructField> fields) {
  Value v;
  v.data_ = std::move(fields);
  return v;
}

// The payload sits behind a pointer to const, so copies of an interface value share it. Wrapping a
// Nil still gives kInterface, so is_nil() is false on the result.
Value Value::Interface(std::string type_name, Value value) {
  Value v;
  v.data_ =
      std::make_shared<const InterfaceData>(InterfaceData{std::move(type_name), std::move(value)});
  return v;
}

bool Value::AsBool() const {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

int64_t Value::AsInt() const {
  if (const int64_t* i = std::get_if<int64_t>(&data_)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&data_)) {
    // Values above the int64_t maximum read as 0 instead of wrapping to a negative: Uint(5) gives
    // 5, Uint(2^63) gives 0.
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(*u);
  }
  return 0;
}

uint64_t Value::AsUint() const {
  if (const uint64_t* u = std::get_if<uint64_t>(&data_)) return *u;
  if (const int64_t* i = std::get_if<int64_t>(&data_)) {
    // A negative number reads as 0, so Int(-1) does not become 2^64-1.
    if (*i >= 0) return static_cast<uint64_t>(*i);
  }
  return 0;
}

// Integers are not converted: Int(3).AsFloat() is 0.
double Value::AsFloat() const {
  if (const double* d = std::get_if<double>(&data_)) return *d;
  return 0;
}

const std::string& Value::AsString() const {
  if (const std::string* s = std::get_if<std::string>(&data_)) return *s;
  if (const BytesData* b = std::get_if<BytesData>(&data_)) return b->bytes;
  return EmptyString();
}

const std::vector<Value>& Value::AsList() const {
  if (const auto* l = std::get_if<std::vector<Value>>(&data_)) return *l;
  return EmptyOf<std::vector<Value>>();
}

const std::vector<MapEntry>& Value::AsMap() const {
  if (const auto* m = std::get_if<std::vector<MapEntry>>(&data_)) return *m;
  return EmptyOf<std::vector<MapEntry>>();
}

const std::vector<StructField>& Value::AsStruct() const {
  if (const auto* s = std::get_if<std::vector<StructField>>(&data_)) return *s;
  return EmptyOf<std::vector<StructField>>();
}

const std::string& Value::InterfaceName() const {
  if (const auto* i = std::get_if<std::shared_ptr<const InterfaceData>>(&data_))
    return (*i)->type_name;
  return EmptyString();
}

const Value& Value::InterfaceValue() const {
  if (const auto* i = std::get_if<std::shared_ptr<const InterfaceData>>(&data_)) return (*i)->value;
  return NilValue();
}

// The first field of that name wins. A field present with a Nil value looks the same as an absent
// one, and an interface value must be unwrapped with InterfaceValue() first.
const Value& Value::Field(std::string_view name) const {
  for (const StructField& f : AsStruct()) {
    if (f.name == name) return f.value;
  }
  return NilValue();
}

void Value::SetField(std::string name, Value value) {
  if (is_nil()) data_ = std::vector<StructField>();
  // std::get throws std::bad_variant_access for any kind other than kStruct.
  auto& fields = std::get<std::vector<StructField>>(data_);
  for (StructField& f : fields) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
  // Appending may reallocate the vector, so references obtained earlier from Field() or AsStruct()
  // must not be used after this call.
  fields.push_back(StructField{std::move(name), std::move(value)});
}

const Value& Value::MapGet(std::string_view key) const {
  for (const MapEntry& e : AsMap()) {
    // The kind check is needed because AsString() also reads kBytes and gives "" for other kinds;
    // without it, an integer key would match a lookup of "".
    if (e.key.kind() == Kind::kString && e.key.AsString() == key) return e.value;
  }
  return NilValue();
}

std::string Value::DebugString() const {
  switch (kind()) {
    case Kind::kNil:
      return "nil";
    case Kind::kBool:
      return AsBool() ? "true" : "false";
    case Kind::kInt:
      return fmt::format("{}", AsInt());
    case Kind::kUint:
      // The suffix tells the integer kinds apart: Int(5) prints as 5, Uint(5) as 5u.
      return fmt::format("{}u", AsUint());
    case Kind::kFloat:
      return fmt::format("{}", AsFloat());
    case Kind::kString:
      return GoQuote(AsString());
    case Kind::kBytes:
      return "bytes" + GoQuote(AsString());
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < AsList().size(); ++i)
        out += (i ? " " : "") + AsList()[i].DebugString();
      return out + "]";
    }
    case Kind::kMap: {
      // Entries print in stored order, so Int keys 1 and 2 holding Bools give map[1:true 2:false].
      std::string out = "map[";
      bool first = true;
      for (const MapEntry& e : AsMap()) {
        out += (first ? "" : " ") + e.key.DebugString() + ":" + e.value.DebugString();
        first = false;
      }
      return out + "]";
    }
    case Kind::kStruct: {
      std::string out = "{";
      bool first = true;
      for (const StructField& f : AsStruct()) {
        out += (first ? "" : " ") + f.name + ":" + f.value.DebugString();
        first = false;
      }
      return out + "}";
    }
    case Kind::kInterface:
      return InterfaceName() + "(" + InterfaceValue().DebugString() + ")";
  }
  return "?";
}

bool operator==(const Value& a, const Value& b) {
  // Kinds must match exactly, so Int(1) and Uint(1) differ although both read as 1 through
  // AsInt().
  if (a.kind() != b.kind()) return false;
  // Comparing the variants would compare the shared_ptr addresses, making two equal interface
  // values built separately unequal, so the contents are compared here.
  if (a.kind() == Value::Kind::kInterface) {
    return a.InterfaceName() == b.InterfaceName() && a.InterfaceValue() == b.InterfaceValue();
  }
  // Maps and structs compare as vectors, so the same entries in another order are unequal.
  return a.data_ == b.data_;
}

// Order and duplicate keys are kept, and MapGet then finds the first duplicate. Empty input gives
// an empty kMap, not Nil.
Value StringMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<MapEntry> out;
  out.reserve(entries.size());
  for (const auto& [k, v] : entries) out.push_back(MapEntry{Value::String(k), Value::String(v)});
  return Value::Map(std::move(out));
}

Value StringList(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& s : items) out.push_back(Value::String(s));
  return Value::List(std::move(out));
}

}  // namespace nv::plugin::netrpc::gob
