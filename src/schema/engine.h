// The host-neutral operations of the resource engine: validation, configure,
// plan, apply, read, import, data-source read and state upgrade. Both wire
// adapters turn their host's messages into these calls, so the two hosts see
// one behaviour. Every function is pure over immutable definitions and may be
// called from several threads at once; the callbacks it runs share `meta`.
//
// Values are objects of a resource's effective schema (EffectiveSchema: the
// attributes plus `id` and, with timeouts, the `timeouts` block); null
// stands for "no object" (nothing stored, or the object is gone).
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "schema/diagnostics.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// A resource type or data source with its effective schema (EffectiveSchema:
// the attributes plus `id` and, with timeouts, the `timeouts` block), as a
// provider instance holds them (ProviderInstance::Find): both point into the
// instance and live as long as it does. The operations below that take one
// work over that schema; those that take the definition alone compute it
// for the call.
struct TypedResource {
  const Resource* def = nullptr;
  const SchemaMap* schema = nullptr;
};

// ---- validation ----

// Checks a configuration object against `schema`: attributes the schema lacks,
// required attributes missing after defaults ("%q: required field is not
// set"), kinds, item limits, timeouts durations and the validation functions.
// Unknown values are not validated. Diagnostics carry the attribute's path.
Diagnostics ValidateObject(const SchemaMap& schema, const Value& config);

// What the host said it can do, where that changes what a configuration may
// hold. The default is the oldest host's answer: nothing.
struct HostCapabilities {
  // The host keeps write-only values out of its state and plan files.
  bool write_only_attributes = false;
};

// The provider's configuration, with environment defaults applied.
Diagnostics ValidateProviderConfig(const Provider& provider, const Value& config);
// A resource's or a data source's configuration (effective schema). A
// write-only attribute set to anything but null is refused unless `host`
// supports write-only attributes: the error names the attribute and the host
// version that does.
Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                   const HostCapabilities& host = {});
Diagnostics ValidateResourceConfig(const TypedResource& type, const Value& config,
                                   const HostCapabilities& host = {});
// The write-only check alone: errors for every write-only attribute of
// `schema`, at any depth, that `config` sets (an unknown value counts as
// set) while the host does not support them.
Diagnostics CheckWriteOnly(const SchemaMap& schema, const Value& config,
                           const HostCapabilities& host);

// ---- configure ----

// Config with each null attribute that has a default set to it (defaults
// that yield nothing leave the attribute null). Only the top level.
Value ApplyDefaults(const SchemaMap& schema, const Value& config);

struct ConfigureResult {
  Meta meta;  // set only when diags has no error
  Diagnostics diags;
};
// Validates `config`, applies defaults and runs the provider's configure
// callback; its error becomes an error diagnostic. `stop` is the provider
// instance's stop token, handed to the callback through the state handle.
ConfigureResult Configure(const Provider& provider, const Value& config,
                          const std::stop_token& stop = {});

// ---- plan ----

struct PlanResult {
  Value planned;                                // null when config is null (destroy)
  std::vector<AttributePath> requires_replace;  // forces-replacement attributes that change
  Diagnostics diags;
};
// Plans `config` against the stored state `prior` (null: a create). For an
// in-place update the resource's plan_warnings add their diagnostics.
PlanResult Plan(const Resource& resource, const Value& prior, const Value& config);
PlanResult Plan(const TypedResource& type, const Value& prior, const Value& config);

// ---- apply, read, import, data sources ----

struct StateResult {
  Value state;  // null: no object (deleted, gone, or a create that failed)
  Diagnostics diags;
};

// Creates (prior null), updates (both set) or deletes (planned null).
// Errors of the callbacks (here and in Read) are prefixed with the object's
// kind, name and identifier: `norvane_server "web" (<id>): <error>`; parts
// that are not known (no type_name, no `name` attribute, no id yet) are left
// out.
StateResult Apply(const Resource& resource, const Value& prior, const Value& planned,
                  const Meta& meta);
StateResult Apply(const TypedResource& type, const Value& prior, const Value& planned,
                  const Meta& meta);
// The same with the configuration the plan was made from: the callbacks see
// the write-only values of `config` (a plan never holds them), and the new
// state, like every state the engine returns, holds null for them. Unless
// it deletes, `config` is validated again first, now that every value is
// known: errors there stop the apply before any callback, keeping `prior`.
StateResult Apply(const Resource& resource, const Value& prior, const Value& planned,
                  const Value& config, const Meta& meta);
StateResult Apply(const TypedResource& type, const Value& prior, const Value& planned,
                  const Value& config, const Meta& meta);
// Refreshes a stored object; a null result means the object is gone.
StateResult Read(const Resource& resource, const Value& state, const Meta& meta);
StateResult Read(const TypedResource& type, const Value& state, const Meta& meta);
// The pass-through importer: the object holding only the given identifier
// (the host reads it afterwards). Fails for a resource that is not importable.
StateResult Import(const Resource& resource, const std::string& type_name, const std::string& id);
StateResult Import(const TypedResource& type, const std::string& type_name, const std::string& id);
// Runs a data source's read over its configuration.
StateResult ReadDataSource(const Resource& data_source, const Value& config, const Meta& meta);
StateResult ReadDataSource(const TypedResource& data_source, const Value& config, const Meta& meta);

// ---- ephemeral resources ----

// An ephemeral resource's configuration against its schema (no implicit `id`).
Diagnostics ValidateEphemeralResourceConfig(const EphemeralResource& resource, const Value& config);
// Opens an ephemeral resource: runs its `open` callback over the
// configuration (defaults applied) and returns the result object, the
// configured values with the computed ones the callback set. The result is
// the host's to use for this run only; the engine keeps nothing.
StateResult OpenEphemeral(const EphemeralResource& resource, const Value& config, const Meta& meta);

// ---- state upgrade ----

// The host's raw stored state: JSON of an object (hosts since 0.12), or the
// flat string map that older hosts wrote.
struct RawState {
  std::optional<std::string> json;
  std::map<std::string, std::string> flatmap;
};

// The stored state in today's schema: attributes the schema no longer has are
// dropped, missing ones are null, and scalars stored as text are converted.
// A flat map is read as schema/flatmap reads it (Unflatten).
StateResult UpgradeState(const Resource& resource, const RawState& raw);
StateResult UpgradeState(const TypedResource& type, const RawState& raw);

}  // namespace nv::schema
