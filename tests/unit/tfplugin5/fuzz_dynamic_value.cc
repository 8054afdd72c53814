// Fuzz target for the DynamicValue decoder: any bytes, as msgpack and as
// JSON, against a schema with every kind of attribute. Whatever decodes must
// encode, and its encoding must survive another decode unchanged. The msgpack
// decoder's direct road must agree with the general one (generic value, then
// ConformObject) on every input: the same value, or the same error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "schema/conform.h"
#include "schema/effective_schema.h"

namespace {

// Passing computed as true also switches optional off, so an attribute is either one the input may
// set or one the provider fills in, never both.
schema::Attribute A(schema::Type t, bool computed = false) {
  schema::Attribute a;
  a.type = t;
  a.optional = !computed;
  a.computed = computed;
  return a;
}

// Built on the first call and kept for the whole run, so the many inputs that follow share one
// schema by reference and pay nothing to rebuild it.
const schema::SchemaMap& FuzzSchema() {
  static const schema::SchemaMap schema = [] {
    schema::Resource r;
    r.schema["s"] = A(schema::Type::kString);
    r.schema["i"] = A(schema::Type::kInt);
    r.schema["f"] = A(schema::Type::kFloat, true);
    r.schema["b"] = A(schema::Type::kBool);
    schema::Attribute set = A(schema::Type::kSet);
    set.elem_type = schema::Type::kString;
    r.schema["set"] = set;
    schema::Attribute list = A(schema::Type::kList);
    list.elem_type = schema::Type::kInt;
    r.schema["list"] = list;
    r.schema["map"] = A(schema::Type::kMap);
    auto inner = std::make_shared<schema::Block>();
    inner->attributes["x"] = A(schema::Type::kString);
    auto block = std::make_shared<schema::Block>();
    block->attributes["u"] = A(schema::Type::kString);
    block->attributes["n"] = A(schema::Type::kInt, true);
    // A list of blocks inside a set of blocks, so an input can drive the decoder through two
    // levels of nesting: blocks, then inner, then x.
    schema::Attribute nested = A(schema::Type::kList);
    nested.elem_block = inner;
    block->attributes["inner"] = nested;
    schema::Attribute blocks = A(schema::Type::kSet);
    blocks.elem_block = block;
    r.schema["blocks"] = blocks;
    r.timeouts[schema::Operation::kDelete] = std::chrono::minutes(3);
    return schema::EffectiveSchema(r);
  }();
  return schema;
}

// A rejected input is a normal outcome and ends the check. Once decode has accepted the bytes, a
// failure aborts, which the fuzzer records as a crash. The two encodings are compared, not the two
// values, and both are msgpack even when the input was JSON.
void Check(bool (*decode)(std::string_view, schema::Value*), std::string_view bytes) {
  schema::Value v;
  if (!decode(bytes, &v)) return;
  std::string once;
  if (!plugin::tfplugin5::EncodeMsgpack(FuzzSchema(), v, &once).ok()) std::abort();
  schema::Value again;
  if (!plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), once, &again).ok()) std::abort();
  std::string twice;
  if (!plugin::tfplugin5::EncodeMsgpack(FuzzSchema(), again, &twice).ok()) std::abort();
  if (once != twice) std::abort();
}

// Check takes a plain function pointer, so this wrapper and the JSON one bind the schema and
// reduce the error to a bool.
bool FromMsgpack(std::string_view b, schema::Value* v) {
  return plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), b, v).ok();
}
bool FromJson(std::string_view b, schema::Value* v) {
  return plugin::tfplugin5::DecodeJson(FuzzSchema(), b, v).ok();
}

void CheckRoadsAgree(std::string_view bytes) {
  // Empty input is left out of this comparison only; Check still hands it to both decoders.
  if (bytes.empty()) return;
  schema::Value decoded;
  const nv::Error got = plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), bytes, &decoded);
  schema::Value generic, want;
  nv::Error general = plugin::tfplugin5::GenericFromMsgpack(bytes, &generic);
  // Conforming runs only on a value that decoded, so general keeps the error of the first stage
  // that failed. That is the text the direct decoder has to match.
  if (general.ok()) general = schema::ConformObject(FuzzSchema(), generic, {}, &want);
  if (got.ok() != general.ok()) std::abort();
  if (!got.ok() && got.message() != general.message()) std::abort();
  if (got.ok() && decoded != want) std::abort();
}

}  // namespace

// The entry point libFuzzer calls for each input. The view borrows data, which is valid only
// during the call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(FromMsgpack, bytes);
  CheckRoadsAgree(bytes);
  Check(FromJson, bytes);
  return 0;
}
