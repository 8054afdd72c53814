// Fuzz target for the DynamicValue decoder: any bytes, as msgpack and as
// JSON, against a schema with every kind of attribute. Whatever decodes must
// encode, and its encoding must survive another decode unchanged. The msgpack
// decoder's direct road must agree with the general one (generic value, then
// ConformObject) on every input: the same value, or the same error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "schema/attribute_builder.h"
#include "schema/conform.h"
#include "schema/effective_schema.h"

namespace {

// Built once, on the first input, and then shared, so the cost is not paid per input and the
// checks below work against the same schema.
const nv::schema::SchemaMap& FuzzSchema() {
  static const nv::schema::SchemaMap schema = [] {
    nv::schema::Resource r;
    r.schema["s"] = nv::schema::String().Optional();
    r.schema["i"] = nv::schema::Int().Optional();
    r.schema["f"] = nv::schema::Float().Computed();
    r.schema["b"] = nv::schema::Bool().Optional();
    nv::schema::Attribute set = nv::schema::SetOf(nv::schema::Type::kString).Optional();
    r.schema["set"] = set;
    nv::schema::Attribute list = nv::schema::ListOf(nv::schema::Type::kInt).Optional();
    r.schema["list"] = list;
    r.schema["map"] = nv::schema::AttributeBuilder(nv::schema::Type::kMap).Optional();
    auto inner = std::make_shared<nv::schema::Block>();
    inner->attributes["x"] = nv::schema::String().Optional();
    auto block = std::make_shared<nv::schema::Block>();
    // The blocks nest two deep: a set of blocks, each with a list of inner blocks, so the decoders
    // have to recurse through both kinds of collection.
    block->attributes["u"] = nv::schema::String().Optional();
    block->attributes["n"] = nv::schema::Int().Computed();
    nv::schema::Attribute nested = nv::schema::AttributeBuilder(nv::schema::Type::kList).Optional();
    nested.elem_block = inner;
    block->attributes["inner"] = nested;
    nv::schema::Attribute blocks = nv::schema::AttributeBuilder(nv::schema::Type::kSet).Optional();
    blocks.elem_block = block;
    r.schema["blocks"] = blocks;
    r.timeouts[nv::schema::Operation::kDelete] = std::chrono::minutes(3);
    return nv::schema::EffectiveSchema(r);
  }();
  return schema;
}

// Input that does not decode is a normal outcome and ends the check. Otherwise the path is bytes,
// value, once, value, twice, with msgpack as the encoding even when the input was JSON.
void Check(bool (*decode)(std::string_view, nv::schema::Value*), std::string_view bytes) {
  nv::schema::Value v;
  if (!decode(bytes, &v)) return;
  std::string once;
  if (!nv::plugin::tfplugin5::EncodeMsgpack(FuzzSchema(), v, &once).ok()) std::abort();
  nv::schema::Value again;
  if (!nv::plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), once, &again).ok()) std::abort();
  std::string twice;
  if (!nv::plugin::tfplugin5::EncodeMsgpack(FuzzSchema(), again, &twice).ok()) std::abort();
  // The two encodings are compared with each other and not with the input, which may spell a value
  // differently: msgpack can write 1 as the byte 01 or as cc 01.
  if (once != twice) std::abort();
}

// Reduces the error to a bool to fit the function pointer that Check takes.
bool FromMsgpack(std::string_view b, nv::schema::Value* v) {
  return nv::plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), b, v).ok();
}
bool FromJson(std::string_view b, nv::schema::Value* v) {
  return nv::plugin::tfplugin5::DecodeJson(FuzzSchema(), b, v).ok();
}

void CheckRoadsAgree(std::string_view bytes) {
  // Empty input is left out of the comparison.
  if (bytes.empty()) return;
  nv::schema::Value decoded;
  const nv::Error got = nv::plugin::tfplugin5::DecodeMsgpack(FuzzSchema(), bytes, &decoded);
  nv::schema::Value generic, want;
  nv::Error general = nv::plugin::tfplugin5::GenericFromMsgpack(bytes, &generic);
  // Conforming runs only on a value that parsed, so general holds the error of whichever step
  // failed first.
  if (general.ok()) general = nv::schema::ConformObject(FuzzSchema(), generic, {}, &want);
  // Success is compared first; after this line both roads succeeded or both failed, so testing got
  // alone is enough below.
  if (got.ok() != general.ok()) std::abort();
  if (!got.ok() && got.message() != general.message()) std::abort();
  if (got.ok() && decoded != want) std::abort();
}

}  // namespace

// The three checks share no state beyond the schema. A broken rule aborts the process, which the
// fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(FromMsgpack, bytes);
  CheckRoadsAgree(bytes);
  Check(FromJson, bytes);
  return 0;
}
