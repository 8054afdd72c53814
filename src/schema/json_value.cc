/*
 * Parses JSON text and rebuilds it as a generic Value tree without consulting a schema, so arrays
 * become lists and objects become maps. GenericFromJson parses the whole text first, then Convert
 * walks the result recursively. Failures of either step come back as an nv::Error, not as an
 * exception.
 */
#include "schema/json_value.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace nv::schema {

namespace {

nv::Error Convert(const nlohmann::json& j, int depth, Value* out) {
  // The root has depth 0 and each array or object adds one, which bounds the recursion.
  if (depth > kMaxValueDepth) return nv::Error::Failure("JSON value nested too deeply");
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      *out = Value::Null();
      return {};
    case nlohmann::json::value_t::boolean:
      *out = Value::Bool(j.get<bool>());
      return {};
    case nlohmann::json::value_t::number_integer:
      *out = Value::Int(j.get<int64_t>());
      return {};
    case nlohmann::json::value_t::number_unsigned: {
      // The parser stores non-negative integers as unsigned, so a plain 5 arrives here and becomes
      // an Int. 9223372036854775808, one past the int64 maximum, becomes a Float and may lose low
      // digits when larger.
      const auto u = j.get<uint64_t>();
      *out = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? Value::Int(static_cast<int64_t>(u))
                 : Value::Float(static_cast<double>(u));
      return {};
    }
    case nlohmann::json::value_t::number_float:
      *out = Value::Float(j.get<double>());
      return {};
    case nlohmann::json::value_t::string:
      *out = Value::String(j.get<std::string>());
      return {};
    case nlohmann::json::value_t::array: {
      std::vector<Value> elems;
      elems.reserve(j.size());
      for (const auto& e : j) {
        // Children are built in locals and `*out` is assigned after the loop, so a failing element
        // leaves the caller's value as it was.
        Value v;
        if (nv::Error err = Convert(e, depth + 1, &v); !err.ok()) return err;
        elems.push_back(std::move(v));
      }
      *out = Value::List(std::move(elems));
      return {};
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : j.items()) {
        Value v;
        if (nv::Error err = Convert(e, depth + 1, &v); !err.ok()) return err;
        entries[k] = std::move(v);
      }
      *out = Value::Map(std::move(entries));
      return {};
    }
    case nlohmann::json::value_t::binary:
      return nv::Error::Failure("unexpected binary value in JSON");
  }
  return nv::Error::Failure("unexpected JSON value");
}

}  // namespace

nv::Error GenericFromJson(std::string_view text, Value* out) {
  try {
    nlohmann::json j =
        nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return nv::Error::Failure("malformed JSON value");
    return Convert(j, 0, out);
  } catch (const std::exception& e) {  // the library's own failures stay here
    return nv::Error::Failure(std::string("malformed JSON value: ") + e.what());
  }
}

}  // namespace nv::schema
