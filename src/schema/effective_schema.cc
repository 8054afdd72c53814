/*
 * Builds the schema hosts work with by copying a resource's declared attributes and adding `id`
 * and `timeouts` where they are absent. OperationName supplies the keys of the timeouts block and
 * the wording of its descriptions, and ParseDuration backs the check attached to each of those
 * attributes. The resource itself is left unchanged.
 */
#include "schema/effective_schema.h"

#include <fmt/format.h>

#include "schema/duration.h"
#include "util/strings.h"

namespace nv::schema {

std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return "create";
    case Operation::kRead:
      return "read";
    case Operation::kUpdate:
      return "update";
    case Operation::kDelete:
      return "delete";
    case Operation::kDefault:
      return "default";
  }
  return "default";
}

SchemaMap EffectiveSchema(const Resource& resource) {
  SchemaMap out = resource.schema;
  if (!out.count(std::string(kIdKey))) {
    Attribute id;
    id.type = Type::kString;
    id.optional = true;
    id.computed = true;
    id.description = "The identifier of the object.";
    out[std::string(kIdKey)] = std::move(id);
  }
  // A resource that declares its own `timeouts` attribute keeps it as it is.
  if (!resource.timeouts.empty() && !out.count(std::string(kTimeoutsKey))) {
    auto block = std::make_shared<Block>();
    for (const auto& [op, unused] : resource.timeouts) {
      Attribute a;
      a.type = Type::kString;
      a.optional = true;
      a.description = fmt::format(
          "How long to wait for the {} operation, such as \"90s\", \"3m\" or \"1h30m\".",
          OperationName(op));
      // Checks the text only; the parsed duration is thrown away, and the message quotes what the
      // user wrote.
      a.validate = [](const Value& v, std::string_view key) {
        ValidationResult r;
        if (!ParseDuration(v.AsString())) {
          r.errors.push_back(
              fmt::format("timeouts.{}: invalid duration {}: write a number and a unit, such as "
                          "\"90s\", \"3m\" or \"1h30m\"",
                          key, nv::GoQuote(v.AsString())));
        }
        return r;
      };
      block->attributes[std::string(OperationName(op))] = std::move(a);
    }
    Attribute timeouts;
    timeouts.type = Type::kList;
    timeouts.optional = true;
    timeouts.elem_block = std::move(block);
    // Makes the list-typed block one object, so its fields are addressed as `timeouts.create`,
    // without an index.
    timeouts.single = true;
    timeouts.description =
        "How long the operations of this resource may take, each counted from its start; an "
        "operation that is not given keeps its default.";
    out[std::string(kTimeoutsKey)] = std::move(timeouts);
  }
  return out;
}

}  // namespace nv::schema
