// The ResourceProvider methods of Terraform 0.11 ("Plugin.Diff",
// "Plugin.Apply", ...) over the resource engine: each turns the host's flat
// InstanceState / InstanceDiff / ResourceConfig into engine values and back.
// One schema::ProviderInstance per table holds the definition and the
// configured value; the table may be called from many threads at once.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "plugin/netrpc/gob/value.h"
#include "plugin/netrpc/plugin_server.h"
#include "schema/flatmap.h"
#include "schema/schema.h"

namespace nv::plugin::netrpc::provider {

// The host's states and diffs carry their attributes as a flat map.
using schema::FlatMap;
using schema::kUnknownMarker;

// The key of the timeouts in an InstanceState's or InstanceDiff's Meta.
inline constexpr std::string_view kTimeoutsMetaKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0";

// The handlers of one provider instance: its methods, configured by
// "Plugin.Configure". "Plugin.Stop", the end of the connection and a stop of
// `host_gone` stop the instance for good: its waits, retry pauses and
// requests end with interrupted errors.
NetrpcHandlers ProviderHandlers(schema::Provider provider, std::stop_token host_gone = {});
// The handlers of a host connection that dispenses a fresh instance, built
// from `make()`, for every "provider" the host asks for, each configured on
// its own. The end of the connection and `host_gone` stop them all.
NetrpcHandlers DispensingProviderHandlers(std::function<schema::Provider()> make,
                                          std::stop_token host_gone = {});

// ---- the conversions, exposed for tests ----

// A ResourceConfig's Config (or Raw) map as an object of `schema`: HCL's
// list-wrapped blocks and maps are unwrapped, kUnknownMarker is unknown,
// text becomes numbers and booleans. Fails for attributes the schema lacks.
nv::Error ConfigToValue(const schema::SchemaMap& schema, const gob::Value& resource_config,
                        schema::Value* out);
// An InstanceState as an object of `schema` (null for a nil state or one
// without an id), its timeouts read from Meta.
nv::Error StateToValue(const schema::SchemaMap& schema, const gob::Value& state,
                       schema::Value* out);
// An object of `schema` as an InstanceState (Nil for a null object), with
// "id" and ID set and the configured timeouts in Meta as nanoseconds.
gob::Value ValueToState(const schema::SchemaMap& schema, const schema::Value& object,
                        const std::string& type_name = "");
// The `timeouts` object in a Meta map (the state's or the diff's), or null.
schema::Value TimeoutsFromMeta(const schema::SchemaMap& schema, const gob::Value& meta);
// A Meta map holding the timeouts of `object`, or Nil when it has none.
gob::Value TimeoutsToMeta(const schema::Value& object);

// The InstanceDiff from `prior` to `planned` (Nil when nothing changes);
// keys under `replace` (flat prefixes such as "size" or "storage.0.plan")
// are marked RequiresNew; with any, the diff is a replacement and lists
// every value of `planned`, as Apply then builds the new object from the
// diff alone. Changes under sensitive attributes are marked Sensitive, so
// that the host does not print their values.
gob::Value DiffOf(const schema::SchemaMap& schema, const schema::Value& prior,
                  const schema::Value& planned, const std::vector<std::string>& replace);
// `base` with the diff's attributes applied (NewComputed reads as unknown).
FlatMap MergeDiff(const FlatMap& base, const gob::Value& diff);

}  // namespace nv::plugin::netrpc::provider
