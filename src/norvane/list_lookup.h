// The list data sources (norvane_servers, norvane_storages, ...): every
// object of a kind that carries all the given labels and, when a name is
// given, has exactly that name, as a list of records with the attributes of
// the kind's single look-up, sorted by name and then by UUID. Written once
// for every kind over the kind's LookupSpec (lookup_specs.h), so that the
// list, the single look-up and the resource share one record-to-state
// mapping. Builders are stateless; a built data source's read may run on
// any thread.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/common.h"
#include "norvane/lookup.h"
#include "nvclient/client.h"
#include "schema/effective_schema.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::norvane {

// What the user asks the list for. An empty `name` asks for any name.
struct ListFilter {
  std::string name;
  std::vector<std::string> labels;
};

// One listed object, as the filter sees it.
struct ListCandidate {
  std::string_view uuid;
  std::string_view name;
  const std::vector<std::string>* labels = nullptr;  // never null
};

// The positions in `all` of the candidates that `filter` keeps (the exact
// name, when given, and every label of the filter among the object's),
// ordered by name and then by UUID, byte by byte.
std::vector<size_t> SelectAndSort(const std::vector<ListCandidate>& all, const ListFilter& filter);

// The identifier of a list read: the same for the same filter (the order of
// the labels and repeated labels do not count), different for another.
std::string ListId(const ListFilter& filter);

// The schema of a list data source whose result attribute `attribute`
// holds elements of `element`, the objects being `plural` ("storages").
schema::SchemaMap ListSchema(const schema::SchemaMap& element, std::string_view attribute,
                             std::string_view plural);

// The attributes of one element: those of the single look-up's schema
// `lookup`, all computed, with the look-up keys as plain results (their
// descriptions from `keys`: attribute, what it is).
schema::SchemaMap ListElementSchema(const schema::SchemaMap& lookup,
                                    const std::vector<std::pair<std::string, std::string>>& keys,
                                    std::string_view noun);

// The element of `element`'s attributes out of the handle that the mapping
// wrote (its Snapshot): every attribute of `element`, null when not set.
schema::Value ElementValue(const schema::Value& snapshot, const schema::SchemaMap& element);

// The filter configured in `d` (`name` and `labels`).
ListFilter ConfiguredFilter(const schema::ResourceData& d);

// Sets the result attribute `attribute` to `elements` and the identifier
// from `filter`; logs how many `plural` were found.
nv::Error SetListResult(schema::ResourceData& d, std::string_view attribute,
                        std::string_view plural, const ListFilter& filter,
                        std::vector<schema::Value> elements);

namespace internal {

template <typename Properties>
struct ListContext {
  LookupSpec<Properties> spec;
  std::string attribute;
  schema::Resource element;  // the element's attributes, to map a record into
  schema::SchemaMap element_effective;
};

// One record through the kind's mapping, into an element value.
template <typename Properties>
nv::Error Element(const ListContext<Properties>& c, const Properties& p, schema::Value* out) {
  schema::ResourceData d(c.element, c.element_effective, schema::Value::Null(),
                         schema::Value::Object({}));
  SetQuietly(d, "resource_id", schema::Value::String(p.ObjectUuid));
  for (const auto& k : c.spec.keys) SetQuietly(d, k.attribute, schema::Value::String(p.*(k.field)));
  if (nv::Error err = c.spec.map(d, p); !err.ok()) {
    return nv::Error::Failure(fmt::format("{} {}: {}", c.spec.noun, p.ObjectUuid, err.message()));
  }
  *out = ElementValue(d.Snapshot(), c.element.schema);
  return {};
}

template <typename Properties>
nv::Error ReadList(const ListContext<Properties>& c, schema::ResourceData& d,
                   const nvclient::Client& client) {
  const ListFilter filter = ConfiguredFilter(d);
  std::vector<Properties> all;
  if (nv::Error err = c.spec.list(client, &all); !err.ok()) return err;
  std::vector<const Properties*> admitted;
  std::vector<ListCandidate> candidates;
  for (const Properties& p : all) {
    if (c.spec.admits && !c.spec.admits(p)) continue;
    admitted.push_back(&p);
    candidates.push_back({p.ObjectUuid, p.Name, &p.Labels});
  }
  std::vector<schema::Value> elements;
  for (size_t i : SelectAndSort(candidates, filter)) {
    schema::Value element;
    if (nv::Error err = Element(c, *admitted[i], &element); !err.ok()) return err;
    elements.push_back(std::move(element));
  }
  return SetListResult(d, c.attribute, c.spec.plural, filter, std::move(elements));
}

}  // namespace internal

// The list data source of `spec`'s kind, its result in `attribute`
// ("storages"); `type` is the single look-up's type name, for the
// description.
template <typename Properties>
schema::Resource ListDataSource(LookupSpec<Properties> spec, std::string attribute,
                                std::string_view type) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& k : spec.keys) keys.emplace_back(k.attribute, k.what);
  auto c = std::make_shared<internal::ListContext<Properties>>();
  c->element.schema = ListElementSchema(
      LookupSchema(spec.resource_schema, spec.not_read, keys, spec.noun), keys, spec.noun);
  c->element_effective = schema::EffectiveSchema(c->element);
  schema::Resource r;
  r.schema = ListSchema(c->element.schema, attribute, spec.plural);
  r.description = fmt::format(
      "Lists the existing {0} that carry every label in `labels` and, when `name` is given, have "
      "exactly that name (letter case counts), sorted by name and then by UUID. Each element of "
      "`{1}` holds what the `{2}` data source returns. When nothing matches, `{1}` is empty; that "
      "is no error.",
      spec.plural, attribute, type);
  c->spec = std::move(spec);
  c->attribute = std::move(attribute);
  r.read = WithClient([c](schema::ResourceData& d, const nvclient::Client& client) {
    return internal::ReadList(*c, d, client);
  });
  return r;
}

}  // namespace nv::norvane
