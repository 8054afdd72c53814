// The resource framework's definitions: attribute schemas, resources, data
// sources and the provider. The provider package builds these with plain
// aggregate initialisation; the engine (planner, validation, apply) and the
// wire adapters read them. Definitions are immutable once built and may be
// read from several threads at once.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/diagnostics.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

class ResourceData;
struct Block;

enum class Type { kString, kInt, kBool, kFloat, kList, kSet, kMap };

// What a validation function reports for one attribute value.
struct ValidationResult {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};
// Called with a known, non-null value and the attribute's name (its last
// path step, e.g. "cores").
using ValidateFunc = std::function<ValidationResult(const Value& value, std::string_view key)>;

// Whether a change of a top-level attribute from `prior` to `planned` (both
// known and not null) replaces the object, for attributes where only some
// changes do (a disk may grow in place but not shrink).
using ForceNewIfFunc = std::function<bool(const Value& prior, const Value& planned)>;

// Returns the default to use, or nullopt for none. Called each time a default
// is needed (so environment defaults see the environment of the moment).
using DefaultFunc = std::function<std::optional<Value>()>;

struct Attribute {
  Type type = Type::kString;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool force_new = false;
  // When force_new is false: a change for which this returns true replaces
  // the object; other changes are updates in place. Only top-level
  // attributes. A planned value not known yet replaces nothing: the update
  // then sees the real value and must refuse what it cannot do in place.
  ForceNewIfFunc force_new_if;
  bool sensitive = false;
  std::optional<Value> default_value;
  DefaultFunc default_func;
  std::string description;
  ValidateFunc validate;
  // For kList, kSet and kMap: either a scalar element type or a nested block.
  std::optional<Type> elem_type;
  std::shared_ptr<const Block> elem_block;
  int max_items = 0;  // 0: no limit
  int min_items = 0;
  // Set by the engine only: the element block nests exactly once (an object,
  // or null when absent) instead of in a list; used for the `timeouts` block.
  bool single = false;
  // Write-only: the configured value reaches the create and update callbacks,
  // but every plan and stored state holds null for it, so the host never
  // writes it to a state or plan file. Only a host that says it supports
  // write-only attributes may be given a configuration that sets one. Not
  // inside a set of blocks (an element's identity would depend on a value
  // that is never stored).
  bool write_only = false;
  // For a required attribute: what to do when it is missing, added to the
  // "required field is not set" error (such as the environment variable
  // that may give it instead).
  std::string unset_hint;
  // Attributes of the same block that must not be set together with this one.
  std::vector<std::string> conflicts_with;
  // A group of attributes of the same block (this one among them) of which
  // the configuration must set exactly one, such as the look-up keys of a
  // data source. Every member names the same group; validation reports a
  // group once.
  std::vector<std::string> exactly_one_of;
};

using SchemaMap = std::map<std::string, Attribute>;

// The attributes of a nested block (one element of a list or set of blocks).
struct Block {
  SchemaMap attributes;
};

enum class Operation { kCreate, kRead, kUpdate, kDelete, kDefault };

// The configured value of the provider (for norvane: the API client), handed
// to every callback.
using Meta = std::any;

using CrudFunc = std::function<nv::Error(ResourceData& d, const Meta& meta)>;

// Tells the user at plan time what an in-place update will do that the plan
// itself cannot show (such as stopping a running machine). Called with a
// handle whose prior values are the stored state and whose planned values
// are the plan; returns diagnostics to show with the plan (warnings; an
// error fails the plan). It runs without the provider's configured value
// and must not call the API. Planned values may still be unknown: HasChange
// counts them as changed, Get reads them as zero values.
using PlanWarningFunc = std::function<Diagnostics(const ResourceData& d)>;

// A resource type, or a data source (then only `read` is set).
struct Resource {
  SchemaMap schema;
  CrudFunc create;
  CrudFunc read;
  CrudFunc update;  // may be empty when every attribute forces replacement
  CrudFunc del;
  // Optional; called for a plan that updates a stored object in place
  // (nothing forces replacement), never for a create, replace or destroy.
  PlanWarningFunc plan_warnings;
  // Pass-through importer: the id the user names becomes the identifier and
  // the read fills the rest.
  bool importable = false;
  // Checks the identifier the user names for an import before the read
  // (called with the identifier as a string and the key "id").
  ValidateFunc validate_id;
  // Declared default timeouts per operation; a resource that declares any
  // gets the `timeouts` block with one attribute per declared operation.
  std::map<Operation, std::chrono::milliseconds> timeouts;
  std::string description;
  // The name hosts know the type by ("norvane_server"). When set, the engine
  // prefixes every error of a callback with it and the object's name and
  // identifier, so that one failure among many says which object it is, and
  // the log lines written during a callback end with the same.
  std::string type_name;
};

// Called once per provider instance after validation and defaults; sets
// `meta` to the configured value.
using ConfigureFunc = std::function<nv::Error(ResourceData& d, Meta* meta)>;

// An ephemeral resource type: opened during one run of the host for values
// that the run uses and never stores (no state, no plan file). `open` reads
// the configuration through the handle (which has no identifier) and sets
// the result's computed attributes; nothing is kept open between calls.
struct EphemeralResource {
  SchemaMap schema;
  CrudFunc open;
  std::string description;
};

struct Provider {
  SchemaMap schema;
  // What the provider is for, shown by the host with its configuration.
  std::string description;
  std::map<std::string, Resource> resources;
  std::map<std::string, Resource> data_sources;
  std::map<std::string, EphemeralResource> ephemeral_resources;
  ConfigureFunc configure;
};

// Validators offered by the framework.
// An integer of at least `min`.
ValidateFunc IntAtLeast(int64_t min);
// A string that is not empty ("%s must not be empty" with the attribute name).
ValidateFunc NoZeroValues();
// The value of environment variable `name` when set and not empty, else
// `fallback` (nullopt: no default).
DefaultFunc EnvDefaultFunc(std::string name, std::optional<Value> fallback);

}  // namespace nv::schema
