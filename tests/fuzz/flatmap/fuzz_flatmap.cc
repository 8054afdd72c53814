// Fuzz target: a stored flat-map state ("key=value" lines) read into an
// object of a schema with every shape; it must give an object or a clear
// error, and what it gives must flatten and read back to the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "schema/attribute_builder.h"
#include "schema/effective_schema.h"
#include "schema/flatmap.h"

namespace {

using nv::schema::Bool;
using nv::schema::Float;
using nv::schema::Int;
using nv::schema::ListOf;
using nv::schema::MapOf;
using nv::schema::SetOf;
using nv::schema::String;
using nv::schema::Type;

const nv::schema::SchemaMap& FuzzSchema() {
  static const nv::schema::SchemaMap s = [] {
    nv::schema::Resource r;
    r.schema["name"] = String().Optional();
    r.schema["n"] = Int().Optional();
    r.schema["f"] = Float().Optional();
    r.schema["b"] = Bool().Optional();
    r.schema["tags"] = MapOf(Type::kString).Optional();
    r.schema["labels"] = SetOf(Type::kString).Optional();
    r.schema["ports"] = ListOf(Type::kInt).Optional();
    nv::schema::SchemaMap inner{{"x", String().Optional()},
                                {"l", ListOf(Type::kString).Optional()}};
    r.schema["blocks"] = ListOf(inner).Optional();
    r.schema["set"] = SetOf(inner).Optional();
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
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    flat[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  nv::schema::Value v;
  if (!nr::Unflatten(FuzzSchema(), flat, &v).ok()) return 0;
  nv::schema::Value back;
  if (!nr::Unflatten(FuzzSchema(), nr::Flatten(FuzzSchema(), v), &back).ok() || !(back == v)) {
    std::abort();
  }
  return 0;
}
