// The framework's validators and environment defaults.
#include <fmt/format.h>

#include <cstdlib>

#include "schema/schema.h"

namespace nv::schema {

ValidateFunc IntAtLeast(int64_t min) {
  return [min](const Value& value, std::string_view key) {
    ValidationResult r;
    // The check further down compares a fraction as a float too, because AsInt truncates toward
    // zero: with min 0, -0.5 becomes 0 and passes the integer test, but fails the float one.
    if (value.kind() != Value::Kind::kNumber) {
      r.errors.push_back(fmt::format("expected type of {} to be integer", key));
    } else if (value.AsInt() < min ||
               (!value.IsInt() && value.AsFloat() < static_cast<double>(min))) {
      r.errors.push_back(fmt::format(
          "expected {} to be at least ({}), got {}", key, min,
          value.IsInt() ? fmt::format("{}", value.AsInt()) : fmt::format("{}", value.AsFloat())));
    }
    return r;
  };
}

ValidateFunc NoZeroValues() {
  return [](const Value& value, std::string_view key) {
    ValidationResult r;
    // Covers 0 and false besides the empty string. Other kinds pass, so an empty list is not
    // reported.
    const bool zero = (value.kind() == Value::Kind::kString && value.AsString().empty()) ||
                      (value.kind() == Value::Kind::kNumber && value.AsFloat() == 0) ||
                      (value.kind() == Value::Kind::kBool && !value.AsBool());
    if (zero) r.errors.push_back(fmt::format("{} must not be empty", key));
    return r;
  };
}

DefaultFunc EnvDefaultFunc(std::string name, std::optional<Value> fallback) {
  return [name = std::move(name), fallback = std::move(fallback)]() -> std::optional<Value> {
    // getenv is only racy against setenv, which this program never calls
    // while serving.
    const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): see above
    // A variable set to the empty string counts as unset and gives the fallback. A value found
    // here is a string, even when the fallback is of another kind.
    if (v != nullptr && *v != '\0') return Value::String(v);
    return fallback;
  };
}

}  // namespace nv::schema
