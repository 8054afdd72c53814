#include "schema/zero_value.h"

#include <map>
#include <string>
#include <vector>

#include "schema/attribute_shape.h"

namespace nv::schema {

Value ZeroValue(const Attribute& attr) {
  if (attr.single && attr.elem_block) {
    std::map<std::string, Value> fields;
    for (const auto& [name, a] : attr.elem_block->attributes) fields[name] = ZeroValue(a);
    return Value::Object(std::move(fields));
  }
  switch (attr.type) {
    case Type::kString:
      return Value::String("");
    case Type::kInt:
      return Value::Int(0);
    case Type::kFloat:
      return Value::Float(0);
    case Type::kBool:
      return Value::Bool(false);
    case Type::kList:
      return Value::List({});
    case Type::kSet:
      return Value::Set({});
    case Type::kMap:
      return Value::Map({});
  }
  return Value::Null();
}

namespace {

Value ZeroFilledBlock(const Block& block, const Value& obj) {
  std::map<std::string, Value> fields;
  const auto& have = obj.AsMap();
  for (const auto& [name, a] : block.attributes) {
    auto it = have.find(name);
    fields[name] = ZeroFilled(a, it == have.end() ? Value::Null() : it->second);
  }
  return Value::Object(std::move(fields));
}

}  // namespace

Value ZeroFilled(const Attribute& attr, const Value& value) {
  if (value.IsNull() || value.IsUnknown()) return ZeroValue(attr);
  if (attr.single && attr.elem_block) return ZeroFilledBlock(*attr.elem_block, value);
  if (attr.type == Type::kList || attr.type == Type::kSet) {
    const Attribute elem = ElementAttribute(attr);
    std::vector<Value> elems;
    // Elements that held an unknown stay apart once filled in: two new
    // blocks whose ids are not known yet are still two blocks to a reader.
    std::vector<bool> mergeable;
    for (const Value& e : value.AsElements()) {
      elems.push_back(IsBlock(attr) ? ZeroFilledBlock(*attr.elem_block, e) : ZeroFilled(elem, e));
      mergeable.push_back(e.IsWhollyKnown());
    }
    return attr.type == Type::kSet ? Value::SetMerging(std::move(elems), mergeable)
                                   : Value::List(std::move(elems));
  }
  if (attr.type == Type::kMap) {
    const Attribute elem = ElementAttribute(attr);
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : value.AsMap()) entries[k] = ZeroFilled(elem, e);
    return Value::Map(std::move(entries));
  }
  return value;
}

bool IsNullOrZero(const Attribute& attr, const Value& value) {
  if (value.IsNull() || value.IsUnknown()) return true;
  // Something inside is not known yet, so the whole may turn out to be
  // anything: a list of one unknown is one element, not an empty list.
  if (!value.IsWhollyKnown()) return false;
  return ZeroFilled(attr, value) == ZeroValue(attr);
}

namespace {

// Whether UnknownsToNull gives `value` back as it stands: nothing in it is
// unknown, and each set in it is already in Value::Set's order with no two
// elements equal, so that rebuilding it would change nothing.
bool Settled(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kUnknown:
      return false;
    case Value::Kind::kList:
    case Value::Kind::kSet: {
      const std::vector<Value>& elems = value.AsElements();
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!Settled(elems[i])) return false;
        if (value.kind() == Value::Kind::kSet && i > 0 &&
            Value::Compare(elems[i - 1], elems[i]) >= 0) {
          return false;
        }
      }
      return true;
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      for (const auto& [k, e] : value.AsMap()) {
        if (!Settled(e)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

Value UnknownsToNull(const Value& value) {
  if (Settled(value)) return value;  // one copy instead of a rebuild
  switch (value.kind()) {
    case Value::Kind::kUnknown:
      return Value::Null();
    case Value::Kind::kList:
    case Value::Kind::kSet: {
      std::vector<Value> elems;
      for (const Value& e : value.AsElements()) elems.push_back(UnknownsToNull(e));
      return value.kind() == Value::Kind::kSet ? Value::Set(std::move(elems))
                                               : Value::List(std::move(elems));
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : value.AsMap()) entries[k] = UnknownsToNull(e);
      return value.kind() == Value::Kind::kMap ? Value::Map(std::move(entries))
                                               : Value::Object(std::move(entries));
    }
    default:
      return value;
  }
}

}  // namespace nv::schema
