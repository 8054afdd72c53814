// The tables of the provider: every resource type, data source and
// ephemeral resource adds its builder from its own file with one
// NV_REGISTER_* line at namespace scope, and Provider() calls the builders
// afresh for each provider instance. A new type is therefore one new file.
// Registration runs during static initialisation, before main; afterwards
// the tables are only read, which is safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "schema/schema.h"

namespace nv::norvane {

using ResourceBuilder = schema::Resource (*)();
using EphemeralBuilder = schema::EphemeralResource (*)();

enum class Table { kResource, kDataSource };

struct Builders {
  std::map<std::string, ResourceBuilder> resources;
  std::map<std::string, ResourceBuilder> data_sources;
  std::map<std::string, EphemeralBuilder> ephemeral_resources;
  // "resource norvane_x" for each name registered a second time in its
  // table; the first registration stands. Empty unless the code is at fault.
  std::vector<std::string> duplicates;
};

// The builders registered so far (all of them, once main runs).
const Builders& RegisteredBuilders();

// Registers a builder under `name` when constructed; used through the
// macros below.
struct Registration {
  Registration(Table table, const char* name, ResourceBuilder build);
  Registration(const char* name, EphemeralBuilder build);
};

// __COUNTER__, not __LINE__: a unity build puts several files into one
// translation unit, where two registrations may share a line number.
#define NV_REGISTRATION_NAME2(n) kRegistration##n
#define NV_REGISTRATION_NAME(n) NV_REGISTRATION_NAME2(n)

// Adds `builder` to the resource-type table under `name` ("norvane_server").
#define NV_REGISTER_RESOURCE(name, builder)                                   \
  static const ::nv::norvane::Registration NV_REGISTRATION_NAME(__COUNTER__)( \
      ::nv::norvane::Table::kResource, name, builder)
// Adds `builder` to the data-source table under `name`.
#define NV_REGISTER_DATA_SOURCE(name, builder)                                \
  static const ::nv::norvane::Registration NV_REGISTRATION_NAME(__COUNTER__)( \
      ::nv::norvane::Table::kDataSource, name, builder)
// Adds `builder` to the ephemeral-resource table under `name`.
#define NV_REGISTER_EPHEMERAL_RESOURCE(name, builder) \
  static const ::nv::norvane::Registration NV_REGISTRATION_NAME(__COUNTER__)(name, builder)

}  // namespace nv::norvane
