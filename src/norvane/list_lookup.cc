/*
 * Does the part of a list read that does not depend on the record type; the templates in the
 * header do the typed part and call in here. While a data source is built, ListElementSchema
 * derives one element's attributes from the single look-up's schema and ListSchema wraps them with
 * the filter arguments. During a read, ConfiguredFilter takes the filter, SelectAndSort picks the
 * positions to keep, ElementValue shapes each mapped record and SetListResult stores the list and
 * its identifier. No state is kept between calls.
 */
#include "norvane/list_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <tuple>

#include "schema/attribute_builder.h"
#include "util/log.h"

namespace nv::norvane {
namespace {

// "the exact name ..." as the start of a sentence.
std::string Sentence(std::string text) {
  // toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

}  // namespace

// Returns positions, not copies, because the caller uses them to index its own array of records,
// filled in step with `all`.
std::vector<size_t> SelectAndSort(const std::vector<ListCandidate>& all, const ListFilter& filter) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    const ListCandidate& c = all[i];
    if (!filter.name.empty() && c.name != filter.name) continue;
    // With no labels in the filter all_of is true, so every object of a matching name is kept.
    const bool has_all =
        std::all_of(filter.labels.begin(), filter.labels.end(), [&](const auto& l) {
          return std::find(c.labels->begin(), c.labels->end(), l) != c.labels->end();
        });
    if (has_all) kept.push_back(i);
  }
  // The UUID settles the order of equal names, so the result does not depend on the order in which
  // the objects were listed.
  std::sort(kept.begin(), kept.end(), [&all](size_t a, size_t b) {
    return std::tie(all[a].name, all[a].uuid) < std::tie(all[b].name, all[b].uuid);
  });
  return kept;
}

std::string ListId(const ListFilter& filter) {
  std::vector<std::string> labels = filter.labels;
  // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  // FNV-1a over the name and the labels, each written as its length and
  // its bytes, so that no two filters give the same input.
  uint64_t h = 14695981039346656037ULL;
  auto add = [&h](std::string_view text) {
    // Name "ab" with label "c" feeds in 2:ab1:c, while name "a" with label "bc" feeds in 1:a2:bc.
    for (unsigned char b : fmt::format("{}:{}", text.size(), text)) h = (h ^ b) * 1099511628211ULL;
  };
  add(filter.name);
  for (const std::string& l : labels) add(l);
  return fmt::format("{:016x}", h);
}

schema::SchemaMap ListSchema(const schema::SchemaMap& element, std::string_view attribute,
                             std::string_view plural) {
  schema::SchemaMap s;
  s["name"] = schema::String()
                  .Optional()
                  .Validate(schema::NoZeroValues())
                  .Description(fmt::format("Only the {} of exactly this name (letter case counts). "
                                           "Left out, any name.",
                                           plural));
  s["labels"] =
      schema::SetOf(schema::Type::kString)
          .Optional()
          .Description(fmt::format(
              "Only the {} that carry every one of these labels (and maybe others). Left out or "
              "empty, any labels.",
              plural));
  s[std::string(attribute)] = schema::ListOf(element).Computed().Description(
      fmt::format("The {} found, sorted by name and then by UUID.", plural));
  return s;
}

schema::SchemaMap ListElementSchema(const schema::SchemaMap& lookup,
                                    const std::vector<std::pair<std::string, std::string>>& keys,
                                    std::string_view noun) {
  schema::SchemaMap s = lookup;
  // Nobody configures an element, so the rules the look-up keys carry, such as exactly one being
  // given, must go.
  for (auto& [name, a] : s) {
    a.optional = false;
    a.required = false;
    a.computed = true;
    a.validate = {};
    a.exactly_one_of.clear();
    a.conflicts_with.clear();
  }
  s["resource_id"].description = fmt::format("The UUID of the {}.", noun);
  for (const auto& [name, what] : keys) s[name].description = Sentence(what);
  return s;
}

schema::Value ElementValue(const schema::Value& snapshot, const schema::SchemaMap& element) {
  std::map<std::string, schema::Value> out;
  const auto& written = snapshot.AsMap();
  // Walks the schema, not the snapshot, so that every element has the same attributes and extra
  // ones are left out.
  for (const auto& [name, unused] : element) {
    auto it = written.find(name);
    out[name] = it == written.end() ? schema::Value::Null() : it->second;
  }
  return schema::Value::Object(std::move(out));
}

ListFilter ConfiguredFilter(const schema::ResourceData& d) {
  return ListFilter{d.GetString("name"), d.GetStrings("labels")};
}

nv::Error SetListResult(schema::ResourceData& d, std::string_view attribute,
                        std::string_view plural, const ListFilter& filter,
                        std::vector<schema::Value> elements) {
  // Counted before the move below empties the vector.
  const size_t count = elements.size();
  if (nv::Error err = d.Set(attribute, schema::Value::List(std::move(elements))); !err.ok()) {
    return nv::Error::Failure(fmt::format("Error setting {}: {}", attribute, err.message()));
  }
  d.SetId(ListId(filter));
  nv::Logf("Found {} {}", count, plural);
  return {};
}

}  // namespace nv::norvane
