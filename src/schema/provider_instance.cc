/*
 * Builds the effective schemas once at construction, then serves type look-ups, the single
 * successful configure and replacements from them. The definition and schema maps are not written
 * again, so look-ups take no lock; the configured value is read and written under the mutex. A
 * replacement is two runs of Apply, a delete and then a create, with their diagnostics joined.
 */
#include "schema/provider_instance.h"

#include <utility>

#include "schema/effective_schema.h"

namespace nv::schema {

// If the host has already gone, the stop callback runs inside this constructor, so stop_ must
// exist before host_gone_ is built.
ProviderInstance::ProviderInstance(Provider provider, std::stop_token host_gone)
    : provider_(std::move(provider)),
      host_gone_(std::move(host_gone), std::function<void()>([this] { stop_.request_stop(); })) {
  for (const auto& [name, r] : provider_.resources) resource_schemas_[name] = EffectiveSchema(r);
  for (const auto& [name, d] : provider_.data_sources) data_schemas_[name] = EffectiveSchema(d);
}

std::optional<TypedResource> ProviderInstance::Find(TypeKind kind, const std::string& type) const {
  const auto& defs = kind == TypeKind::kDataSource ? provider_.data_sources : provider_.resources;
  auto it = defs.find(type);
  if (it == defs.end()) return std::nullopt;
  // The constructor made a schema for each name in both tables, so at() finds one. The pointers
  // refer into this instance and must not outlive it.
  return TypedResource{&it->second, &Schemas(kind).at(type)};
}

const EphemeralResource* ProviderInstance::FindEphemeral(const std::string& type) const {
  auto it = provider_.ephemeral_resources.find(type);
  return it == provider_.ephemeral_resources.end() ? nullptr : &it->second;
}

const std::map<std::string, SchemaMap>& ProviderInstance::Schemas(TypeKind kind) const {
  return kind == TypeKind::kDataSource ? data_schemas_ : resource_schemas_;
}

Diagnostics ProviderInstance::Configure(const Value& config) {
  // Held while the callback runs: a second configure waits for the first and
  // then sees its outcome, and no call sees a half-made configured value.
  std::lock_guard<std::mutex> lock(mu_);
  if (meta_) {
    return {ErrorDiagnostic("The provider is already configured", {},
                            "A provider instance is configured once; the host asked again.")};
  }
  ConfigureResult result = schema::Configure(provider_, config, stop_.get_token());
  // Warnings alone still count as success. After an error meta_ stays empty, which is what lets a
  // later call try again.
  if (!HasErrors(result.diags)) meta_ = std::move(result.meta);
  return std::move(result.diags);
}

std::optional<Meta> ProviderInstance::ConfiguredMeta() const {
  std::lock_guard<std::mutex> lock(mu_);
  return meta_;
}

StateResult ProviderInstance::Replace(const Resource& resource, const Value& prior,
                                      const Value& planned, const Meta& meta) const {
  const SchemaMap schema = EffectiveSchema(resource);
  return Replace(TypedResource{&resource, &schema}, prior, planned, meta);
}

StateResult ProviderInstance::Replace(const TypedResource& type, const Value& prior,
                                      const Value& planned, const Meta& meta) const {
  Diagnostics warnings;
  if (!prior.IsNull()) {
    StateResult gone = Apply(type, prior, Value::Null(), meta);
    if (HasErrors(gone.diags)) return gone;  // holds `prior`: the object is still there
    warnings = std::move(gone.diags);
  }
  // Reached only with the old object deleted or with none stored, so the create starts from a null
  // prior.
  StateResult created = Apply(type, Value::Null(), planned, meta);
  created.diags.insert(created.diags.begin(), warnings.begin(), warnings.end());
  return created;
}

}  // namespace nv::schema
