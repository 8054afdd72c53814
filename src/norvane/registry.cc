/*
 * Constructing a Registration adds its builder to one process-wide Builders, which
 * RegisteredBuilders hands out read-only.
 */
#include "norvane/registry.h"

namespace nv::norvane {
namespace {

// Created on first use, because registrations in different files run in no fixed order during
// static initialisation.
Builders& MutableBuilders() {
  static Builders builders;
  return builders;
}

template <typename Builder>
void Add(std::map<std::string, Builder>& table, const char* kind, const char* name, Builder build) {
  // emplace leaves an existing entry alone and returns false, so a second builder is noted, not
  // swapped in.
  if (!table.emplace(name, build).second) {
    MutableBuilders().duplicates.push_back(std::string(kind) + " " + name);
  }
}

}  // namespace

const Builders& RegisteredBuilders() { return MutableBuilders(); }

Registration::Registration(Table table, const char* name, ResourceBuilder build) {
  Builders& b = MutableBuilders();
  if (table == Table::kResource) {
    Add(b.resources, "resource", name, build);
  } else {
    Add(b.data_sources, "data source", name, build);
  }
}

Registration::Registration(const char* name, EphemeralBuilder build) {
  Add(MutableBuilders().ephemeral_resources, "ephemeral resource", name, build);
}

}  // namespace nv::norvane
