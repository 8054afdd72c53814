// The data sources that find one existing object of a kind, by its UUID
// (`resource_id`) or by another key such as its name, and return the whole
// object: the attributes of the kind's resource type, written by the same
// record-to-state mapping (object_state.h), so that a data source and its
// resource never drift. Builders are stateless; a built data source's read
// may run on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/common.h"
#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace nv::norvane {

// A look-up key beside `resource_id`: the attribute, the record's field that
// must equal the configured value exactly (the same bytes: letter case
// counts and nothing is trimmed), and what the key is, for its description
// ("the storage's exact name (letter case counts)").
template <typename Properties>
struct LookupKey {
  std::string attribute;
  std::string Properties::*field;
  std::string what;
};

// How the data source of one kind finds and writes its object.
template <typename Properties>
struct LookupSpec {
  std::string noun;    // "storage", "IPv4 address"
  std::string plural;  // "storages"
  std::string description;
  // The schema of the kind's resource type, and those of its attributes
  // that the record does not carry (the data source leaves them out).
  schema::SchemaMap resource_schema;
  std::vector<std::string> not_read;
  std::vector<LookupKey<Properties>> keys;
  // One object by its UUID; its error is returned unchanged (a 404 too).
  std::function<nv::Error(const nvclient::Client&, std::string_view, Properties*)> get;
  // Every object of the kind, each with its ObjectUuid.
  std::function<nv::Error(const nvclient::Client&, std::vector<Properties>*)> list;
  // Which listed objects a key may find (an address's family); empty: all.
  // A look-up by UUID does not ask.
  std::function<bool(const Properties&)> admits;
  // The resource's record-to-state mapping.
  nv::Error (*map)(schema::ResourceData&, const Properties&) = nullptr;
};

// The schema of a look-up data source, made from the resource's: every
// attribute of `resource` but those in `not_read` and the write-only ones,
// computed, with its kind, element, description and sensitivity and without
// defaults, validation, limits or replacement; nested blocks alike. Then
// `resource_id` and each of `keys` (attribute, what it is) become optional
// and computed look-up keys, not empty, of which exactly one must be given.
// `noun` names the kind in the description of `resource_id`.
schema::SchemaMap LookupSchema(const schema::SchemaMap& resource,
                               const std::vector<std::string>& not_read,
                               const std::vector<std::pair<std::string, std::string>>& keys,
                               std::string_view noun);

// The one look-up key of `keys` that `d` gives, and its value. Validation
// refuses a configuration that gives none or several; a value that was still
// unknown then is checked here, with the same message.
nv::Error GivenLookupKey(const schema::ResourceData& d, const std::vector<std::string>& keys,
                         std::string* key, std::string* value);

// The outcome of a search by `key` = `value` that found the objects with
// the UUIDs `matches`: success for exactly one; "No <noun> found with
// <key> = "<value>"" for none; for several, an error giving their count and
// their UUIDs (sorted) and advising `resource_id`.
nv::Error OneMatch(std::string_view noun, std::string_view plural, std::string_view key,
                   std::string_view value, std::vector<std::string> matches);

// The read of a look-up data source: finds the object by the one key given,
// sets the identifier to its UUID, each key not given from the object, and
// every other attribute with the resource's mapping. Failures set no
// identifier.
template <typename Properties>
nv::Error ReadLookup(const LookupSpec<Properties>& spec, schema::ResourceData& d,
                     const nvclient::Client& client) {
  std::vector<std::string> names = {"resource_id"};
  for (const auto& k : spec.keys) names.push_back(k.attribute);
  std::string key, value;
  if (nv::Error err = GivenLookupKey(d, names, &key, &value); !err.ok()) return err;

  Properties found;
  if (key == "resource_id") {
    if (nv::Error err = spec.get(client, value, &found); !err.ok()) return err;
  } else {
    const LookupKey<Properties>* by = nullptr;
    for (const auto& k : spec.keys) {
      if (k.attribute == key) by = &k;
    }
    std::vector<Properties> all;
    if (nv::Error err = spec.list(client, &all); !err.ok()) return err;
    std::vector<const Properties*> hits;
    for (const Properties& p : all) {
      if ((!spec.admits || spec.admits(p)) && p.*(by->field) == value) hits.push_back(&p);
    }
    std::vector<std::string> uuids;
    for (const Properties* p : hits) uuids.push_back(p->ObjectUuid);
    if (nv::Error err = OneMatch(spec.noun, spec.plural, key, value, std::move(uuids)); !err.ok()) {
      return err;
    }
    found = *hits.front();
  }

  d.SetId(found.ObjectUuid);
  LogFound(spec.noun, found.ObjectUuid);
  // The key given stays as configured; the others come from the object.
  if (key != "resource_id") {
    SetQuietly(d, "resource_id", schema::Value::String(found.ObjectUuid));
  }
  for (const auto& k : spec.keys) {
    if (k.attribute != key) SetQuietly(d, k.attribute, schema::Value::String(found.*(k.field)));
  }
  return spec.map(d, found);
}

// The data source of `spec`.
template <typename Properties>
schema::Resource LookupDataSource(LookupSpec<Properties> spec) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& k : spec.keys) keys.emplace_back(k.attribute, k.what);
  schema::Resource r;
  r.schema = LookupSchema(spec.resource_schema, spec.not_read, keys, spec.noun);
  r.description = spec.description;
  auto shared = std::make_shared<const LookupSpec<Properties>>(std::move(spec));
  r.read = WithClient([shared](schema::ResourceData& d, const nvclient::Client& client) {
    return ReadLookup(*shared, d, client);
  });
  return r;
}

// LookupSpec::get from a client read whose record wraps the properties.
template <typename Record>
auto GetProperties(nv::Error (nvclient::Client::*get)(std::string_view, Record*) const) {
  using Properties = decltype(Record::Properties);
  return [get](const nvclient::Client& c, std::string_view uuid, Properties* out) {
    Record record;
    nv::Error err = (c.*get)(uuid, &record);
    *out = std::move(record.Properties);
    return err;
  };
}

// LookupSpec::list from a client list that returns wrapped records.
template <typename Record>
auto ListOfRecords(nv::Error (nvclient::Client::*list)(std::vector<Record>*) const) {
  using Properties = decltype(Record::Properties);
  return [list](const nvclient::Client& c, std::vector<Properties>* out) {
    std::vector<Record> records;
    nv::Error err = (c.*list)(&records);
    out->clear();
    for (Record& r : records) out->push_back(std::move(r.Properties));
    return err;
  };
}

// LookupSpec::list from a client list that returns the API's map of UUID to
// properties; an entry without its own ObjectUuid takes the map's key.
template <typename List>
auto ListOfMap(nv::Error (nvclient::Client::*list)(List*) const) {
  using Properties = typename decltype(List::List)::mapped_type;
  return [list](const nvclient::Client& c, std::vector<Properties>* out) {
    List answer;
    nv::Error err = (c.*list)(&answer);
    out->clear();
    for (auto& [uuid, p] : answer.List) {
      if (p.ObjectUuid.empty()) p.ObjectUuid = uuid;
      out->push_back(std::move(p));
    }
    return err;
  };
}

}  // namespace nv::norvane
