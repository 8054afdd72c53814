// Fuzz target: a stored flat-map state ("key=value" lines) read into an
// object of a schema with every shape; it must give an object or a clear
// error, and what it gives must flatten and read back to the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "schema/effective_schema.h"
#include "schema/flatmap.h"

namespace {

using nv::schema::Attribute;
using nv::schema::Type;

// Every attribute made here is optional, so a state that leaves any key out can still fit the
// schema. An empty block leaves elem_block unset: scalar collections then carry only elem_type,
// and collections of blocks only elem_block.
Attribute Of(Type t, std::optional<Type> elem = std::nullopt, nv::schema::SchemaMap block = {}) {
  Attribute a;
  a.type = t;
  a.optional = true;
  a.elem_type = elem;
  if (!block.empty())
    a.elem_block = std::make_shared<nv::schema::Block>(nv::schema::Block{std::move(block)});
  return a;
}

// The schema is built on the first call and shared by reference by all later runs, so nothing may
// change it between inputs.
const nv::schema::SchemaMap& FuzzSchema() {
  static const nv::schema::SchemaMap s = [] {
    nv::schema::Resource r;
    r.schema["name"] = Of(Type::kString);
    r.schema["n"] = Of(Type::kInt);
    r.schema["f"] = Of(Type::kFloat);
    r.schema["b"] = Of(Type::kBool);
    r.schema["tags"] = Of(Type::kMap, Type::kString);
    r.schema["labels"] = Of(Type::kSet, Type::kString);
    r.schema["ports"] = Of(Type::kList, Type::kInt);
    nv::schema::SchemaMap inner{{"x", Of(Type::kString)}, {"l", Of(Type::kList, Type::kString)}};
    r.schema["blocks"] = Of(Type::kList, std::nullopt, inner);
    r.schema["set"] = Of(Type::kSet, std::nullopt, inner);
    r.timeouts[nv::schema::Operation::kCreate] = std::chrono::minutes(1);
    return nv::schema::EffectiveSchema(r);
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nr = nv::schema;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  nr::FlatMap flat;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    // Without a newline nl is npos, and substr then takes the whole rest, so an unterminated last
    // line is read too.
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits, so "a=b=c" gives key "a" with value "b=c". A repeated key keeps
    // its last value.
    flat[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  nv::schema::Value v;
  // A refusal is a valid outcome for arbitrary bytes; only accepted input goes on to the round
  // trip.
  if (!nr::Unflatten(FuzzSchema(), flat, &v).ok()) return 0;
  nv::schema::Value back;
  // A failed second read counts as a mismatch too, and the comparison runs only once back has been
  // filled.
  if (!nr::Unflatten(FuzzSchema(), nr::Flatten(FuzzSchema(), v), &back).ok() || !(back == v)) {
    std::abort();
  }
  return 0;
}
