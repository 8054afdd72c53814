// One provider instance as a host sees it: the provider's definition, the
// effective schema of every type (computed once), the configured value, the
// instance's stop source, and the steps of a call that need them (finding a
// type, the configured check, a replacement). Each wire adapter holds one
// instance per provider the host asks for and only translates between its
// wire and these calls, so both hosts get one behaviour.
//
// Safe for calls from several threads at once: the definition and schemas
// never change after construction; configuration and the configured value
// are guarded by one lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "schema/diagnostics.h"
#include "schema/engine.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace nv::schema {

// Which of the provider's tables a type name is looked up in.
enum class TypeKind { kResource, kDataSource };

class ProviderInstance {
 public:
  // Takes the definition over. A stop of `host_gone` (the host went away)
  // stops the instance, as Stop does.
  explicit ProviderInstance(Provider provider, std::stop_token host_gone = {});
  ProviderInstance(const ProviderInstance&) = delete;
  ProviderInstance& operator=(const ProviderInstance&) = delete;

  const Provider& provider() const { return provider_; }

  // ---- types ----

  // The type `type` of the given kind, or nullopt when the provider has none
  // by that name.
  std::optional<TypedResource> Find(TypeKind kind, const std::string& type) const;
  // The ephemeral resource type `type`, or nullptr.
  const EphemeralResource* FindEphemeral(const std::string& type) const;
  // The effective schema of every type of `kind`, by type name.
  const std::map<std::string, SchemaMap>& Schemas(TypeKind kind) const;

  // ---- configure ----

  // Validates `config`, applies defaults and runs the provider's configure
  // callback, with the instance's stop token in the state handle; returns
  // the diagnostics (empty on success). An instance is configured once:
  // after a success, a later call is refused with an error and the
  // configured value stays as it is; after a failure the host may try
  // again. Concurrent calls run one after the other, and the configured
  // check waits for a configure that is running.
  Diagnostics Configure(const Value& config);
  // The configured value, or nullopt before a successful Configure.
  std::optional<Meta> ConfiguredMeta() const;

  // ---- stop ----

  // Stops the instance for good: the waits, retry pauses and requests of
  // running and later callbacks end at once with interrupted errors. Does
  // not wait for them. Never blocks.
  void Stop() { stop_.request_stop(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // ---- replacement ----

  // Replaces the stored object `prior` of `resource` by a new one: deletes
  // `prior`, then creates `planned`. When the delete fails, nothing is
  // created and the result holds `prior` (the object is still there) with
  // the delete's errors. A null `prior` is only a create. Warnings of the
  // delete come first in the result's diagnostics.
  StateResult Replace(const Resource& resource, const Value& prior, const Value& planned,
                      const Meta& meta) const;
  // The same for a type of this instance, over its effective schema.
  StateResult Replace(const TypedResource& type, const Value& prior, const Value& planned,
                      const Meta& meta) const;

 private:
  const Provider provider_;
  std::map<std::string, SchemaMap> resource_schemas_;
  std::map<std::string, SchemaMap> data_schemas_;

  std::stop_source stop_;
  // Declared after stop_, so that it is gone before stop_ is.
  std::stop_callback<std::function<void()>> host_gone_;

  mutable std::mutex mu_;
  std::optional<Meta> meta_;  // guarded by mu_; set by the successful Configure
};

}  // namespace nv::schema
