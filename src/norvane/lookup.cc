/*
 * Builds the schema of a single look-up and judges what a read was given and what it found.
 * LookupSchema turns the resource's attributes into computed results and lays the look-up keys
 * over them; the list data sources derive their elements from the same schema. GivenLookupKey
 * picks out the one key that is set, and OneMatch turns any number of matches but one into an
 * error that tells the user what to do.
 */
#include "norvane/lookup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "norvane/validators.h"
#include "util/strings.h"

namespace nv::norvane {
namespace {

// `resource`'s attributes as a data source returns them: computed only.
schema::SchemaMap ComputedOnly(const schema::SchemaMap& resource,
                               const std::vector<std::string>& not_read) {
  schema::SchemaMap out;
  for (const auto& [name, from] : resource) {
    if (from.write_only || std::find(not_read.begin(), not_read.end(), name) != not_read.end()) {
      continue;
    }
    // Starts from a blank attribute and copies only chosen fields, so that the resource's required
    // flags, validators and the like do not reach the data source.
    schema::Attribute a;
    a.type = from.type;
    a.computed = true;
    a.sensitive = from.sensitive;
    a.description = from.description;
    a.elem_type = from.elem_type;
    if (from.elem_block) {
      auto block = std::make_shared<schema::Block>();
      // The `not_read` names count at the top level only; a nested attribute of the same name is
      // kept, while write-only ones are dropped at every depth.
      block->attributes = ComputedOnly(from.elem_block->attributes, {});
      a.elem_block = std::move(block);
    }
    out[name] = std::move(a);
  }
  return out;
}

// "a", "a and b", "a, b and c", sorted; each name in backticks when `code`.
std::string Listed(std::vector<std::string> names, std::string_view last, bool code) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // For a, b and c the separators are ", " before b and " and " before c, the last name; two
    // names get only the word.
    if (i > 0) out += i + 1 == names.size() ? fmt::format(" {} ", last) : ", ";
    out += code ? "`" + names[i] + "`" : names[i];
  }
  return out;
}

}  // namespace

schema::SchemaMap LookupSchema(const schema::SchemaMap& resource,
                               const std::vector<std::string>& not_read,
                               const std::vector<std::pair<std::string, std::string>>& keys,
                               std::string_view noun) {
  // The keys must come after this step: a key such as `name` replaces the computed attribute of
  // the same name.
  schema::SchemaMap s = ComputedOnly(resource, not_read);
  std::vector<std::pair<std::string, std::string>> all = {
      {"resource_id", fmt::format("the UUID of the {}", noun)}};
  all.insert(all.end(), keys.begin(), keys.end());
  std::vector<std::string> names;
  for (const auto& [name, unused] : all) names.push_back(name);
  const std::string one_of =
      fmt::format("Give exactly one of {}; the others are set from the {} found.",
                  Listed(names, "and", true), noun);
  for (const auto& [name, what] : all) {
    schema::Attribute a;
    a.type = schema::Type::kString;
    a.optional = true;
    a.computed = true;
    if (name == "resource_id") {
      // The empty check runs first, so an empty value gets that error alone and not a complaint
      // about its UUID form too.
      a.validate = [](const schema::Value& v, std::string_view key) {
        schema::ValidationResult r = schema::NoZeroValues()(v, key);
        return r.errors.empty() ? ValidateUuid(v, key) : r;
      };
    } else {
      a.validate = schema::NoZeroValues();
    }
    // Each key carries the full list, itself included.
    a.exactly_one_of = names;
    a.description = fmt::format("Look-up key: {}. {}", what, one_of);
    s[name] = std::move(a);
  }
  return s;
}

// `key` and `value` mean something only on success: when several keys are set they hold the last
// one, and when none is they stay untouched.
nv::Error GivenLookupKey(const schema::ResourceData& d, const std::vector<std::string>& keys,
                         std::string* key, std::string* value) {
  std::vector<std::string> given;
  for (const std::string& k : keys) {
    auto [v, set] = d.GetOk(k);
    if (!set) continue;
    given.push_back(k);
    *key = k;
    *value = v.AsString();
  }
  if (given.size() == 1) return {};
  // Worded as validation words it, for a key that was unknown then.
  const std::string want =
      fmt::format("exactly one of {} must be given", Listed(keys, "or", false));
  if (given.empty()) return nv::Error::Failure(want + ", but none is");
  // Two keys read "not both ip and name", three read "not all of ip, name and resource_id".
  return nv::Error::Failure(fmt::format(
      "{}, not {}{}", want, given.size() == 2 ? "both " : "all of ", Listed(given, "and", false)));
}

nv::Error OneMatch(std::string_view noun, std::string_view plural, std::string_view key,
                   std::string_view value, std::vector<std::string> matches) {
  if (matches.size() == 1) return {};
  if (matches.empty()) {
    return nv::Error::Failure(
        fmt::format("No {} found with {} = {}", noun, key, nv::GoQuote(value)));
  }
  // Sorted so that the same matches give the same message, whatever order they were found in.
  std::sort(matches.begin(), matches.end());
  return nv::Error::Failure(
      fmt::format("{} {} have {} = {} ({}); look up the one you mean by its resource_id instead",
                  matches.size(), plural, key, nv::GoQuote(value), fmt::join(matches, ", ")));
}

}  // namespace nv::norvane
