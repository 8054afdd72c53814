/*
 * Serves the host's calls by translating protocol messages into engine calls and the results back.
 * A typical handler finds the type, decodes the DynamicValues against its schema, then runs the
 * engine call inside Guard and encodes what comes back. Handlers return grpc::Status::OK even on
 * failure; the failure itself travels inside the response, mostly as diagnostics. All of them
 * share one ProviderInstance: Configure stores the configured value there, and reads, applies,
 * data sources and ephemeral opens refuse to run until it exists. Validation, planning, state
 * upgrades and imports work without it.
 */
#include "plugin/grpc/tfplugin5/provider_service.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/schema_convert.h"
#include "schema/duration.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "schema/provider_instance.h"
#include "util/strings.h"

namespace nv::plugin::tfplugin5 {

namespace pb = ::tfplugin5;
using schema::Diagnostics;
using schema::ErrorDiagnostic;
using schema::SchemaMap;
using schema::TypeKind;
using schema::Value;

namespace {

using DiagList = google::protobuf::RepeatedPtrField<pb::Diagnostic>;

// Appends to what the response already holds, so earlier diagnostics stay. It goes through
// AppendDiagnostics so that errors raised here are converted the same way as the engine's own.
void AddError(DiagList* out, std::string summary, std::string detail = "") {
  AppendDiagnostics({ErrorDiagnostic(std::move(summary), {}, std::move(detail))}, out);
}

// A DynamicValue as an object of `schema`: msgpack, else JSON, else null.
bool Decode(const SchemaMap& schema, const pb::DynamicValue& dv, const char* what, Value* out,
            DiagList* diags) {
  // msgpack wins when both encodings are present. When neither is, DecodeJson receives empty bytes
  // and yields null, so an absent value decodes successfully as null and is no error.
  nv::Error err = !dv.msgpack().empty() ? DecodeMsgpack(schema, dv.msgpack(), out)
                                        : DecodeJson(schema, dv.json(), out);
  // Callers use the decoded value only after true; on false they return at once, with the
  // diagnostic added below as the whole answer.
  if (err.ok()) return true;
  // A call may decode several values, so the summary says which one failed, as in "Invalid prior
  // state value".
  AddError(diags, fmt::format("Invalid {} value", what), err.message());
  return false;
}

// Has no result to check: a value that does not fit the schema becomes an error diagnostic, and
// the message still gets bytes the host can decode. Replies always use msgpack, even when the
// request came as JSON.
void Encode(const SchemaMap& schema, const Value& v, pb::DynamicValue* dv, DiagList* diags) {
  std::string bytes;
  if (nv::Error err = EncodeMsgpack(schema, v, &bytes); !err.ok()) {
    AddError(diags, "Provider produced a value it cannot encode", err.message());
    // Fall back to null so that the host is not left with broken bytes.
    (void)EncodeMsgpack(schema, Value::Null(), &bytes);
  }
  dv->set_msgpack(std::move(bytes));
}

// Where Terraform 0.11 kept a resource's timeouts: under this key of the
// instance's Meta, in nanoseconds. Terraform 1.x moves that Meta, as JSON,
// into the private data of a state it upgrades from the old format.
constexpr std::string_view kLegacyTimeoutsKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0";

// `state` with the timeouts that a moved state holds only in its private
// data, when its own `timeouts` is null; otherwise `state` unchanged.
// Private data that is not such JSON is left alone (it may be anything).
Value WithLegacyTimeouts(const SchemaMap& schema, const Value& state, const std::string& priv) {
  // Only a `timeouts` attribute with a nested block can be restored, as the names inside that
  // block decide which operations are looked up below.
  auto attr = schema.find(std::string(schema::kTimeoutsKey));
  // A null state means there is no object. It has to stay null, since adding timeouts would turn
  // it into an object again.
  if (priv.empty() || state.IsNull() || attr == schema.end() || !attr->second.elem_block)
    return state;
  auto field = state.AsMap().find(std::string(schema::kTimeoutsKey));
  // Timeouts already in the state win over the private data, so a value restored by one read is
  // not overwritten by the next.
  if (field != state.AsMap().end() && !field->second.IsNull()) return state;
  // The last argument turns exceptions off: malformed text gives a discarded value, which the
  // is_object test below rejects together with arrays, strings and numbers.
  const nlohmann::json meta = nlohmann::json::parse(priv, nullptr, false);
  if (!meta.is_object()) return state;
  auto held = meta.find(kLegacyTimeoutsKey);
  if (held == meta.end() || !held->is_object()) return state;
  std::map<std::string, Value> ops;
  // Walks the operations of the schema, not the stored keys. Each attribute of the block thus gets
  // an entry, and stored keys the schema does not know are dropped.
  for (const auto& [op, unused] : attr->second.elem_block->attributes) {
    auto ns = held->find(op);
    // The bounds keep the cast to int64_t below defined: 1e18 lies under its maximum of about
    // 9.22e18, and as nanoseconds it is roughly 31 years. A missing, zero, negative or non-numeric
    // entry becomes null, which reads as not set.
    if (ns == held->end() || !ns->is_number() || !std::isfinite(ns->get<double>()) ||
        ns->get<double>() <= 0 || ns->get<double>() > 1e18) {
      ops[op] = Value::Null();
      continue;
    }
    // The number is read as a double and loses any fraction in the cast. For example,
    // 1200000000000 passes the bounds and is formatted as a duration of 20 minutes.
    ops[op] = Value::String(
        schema::FormatDuration(std::chrono::nanoseconds(static_cast<int64_t>(ns->get<double>()))));
  }
  // When no operation had a usable number, the state keeps its null `timeouts`. Otherwise it would
  // gain an object of nothing but nulls, which differs from null.
  bool any = false;
  for (const auto& [op, v] : ops) any = any || !v.IsNull();
  if (!any) return state;
  // The caller's state is const, so the new field goes into a copy of its map and the other
  // attributes carry over unchanged.
  std::map<std::string, Value> fields = state.AsMap();
  fields[std::string(schema::kTimeoutsKey)] = Value::Object(std::move(ops));
  return Value::Object(std::move(fields));
}

// Handlers keep their working values in locals, so instance_ is all that concurrent calls have in
// common.
class ProviderService final : public pb::Provider::Service {
 public:
  ProviderService(schema::Provider provider, std::stop_token host_gone)
      : instance_(std::move(provider), std::move(host_gone)) {}

  // Lists type names only and converts no schema, which makes it much lighter than GetSchema.
  grpc::Status GetMetadata(grpc::ServerContext*, const pb::Metadata::Request*,
                           pb::Metadata::Response* resp) override {
    const schema::Provider& provider = instance_.provider();
    for (const auto& [name, r] : provider.resources) resp->add_resources()->set_type_name(name);
    for (const auto& [name, d] : provider.data_sources)
      resp->add_data_sources()->set_type_name(name);
    for (const auto& [name, e] : provider.ephemeral_resources)
      resp->add_ephemeral_resources()->set_type_name(name);
    // Calling the mutable accessor is what marks the message as present. Its fields keep their
    // defaults, so the host learns that no optional capability is offered.
    resp->mutable_server_capabilities();
    return grpc::Status::OK;
  }

  // Types without a schema conversion of their own do not exist here: resources, data sources and
  // ephemeral resources all go through FillBlock, which fills attributes and nested blocks but
  // leaves the top block's description to this method.
  grpc::Status GetSchema(grpc::ServerContext*, const pb::GetProviderSchema::Request*,
                         pb::GetProviderSchema::Response* resp) override {
    const schema::Provider& provider = instance_.provider();
    FillBlock(provider.schema, resp->mutable_provider()->mutable_block());
    resp->mutable_provider()->mutable_block()->set_description(provider.description);
    resp->mutable_provider()->mutable_block()->set_description_kind(::tfplugin5::PLAIN);
    // Schemas come from the instance and descriptions from the definition, joined by name. The
    // lookup with `at` throws on a name the definition lacks, so both have to list the same types;
    // the same holds for data sources below.
    for (const auto& [name, s] : instance_.Schemas(TypeKind::kResource)) {
      FillBlock(s, (*resp->mutable_resource_schemas())[name].mutable_block());
      (*resp->mutable_resource_schemas())[name].mutable_block()->set_description(
          provider.resources.at(name).description);
    }
    for (const auto& [name, s] : instance_.Schemas(TypeKind::kDataSource)) {
      FillBlock(s, (*resp->mutable_data_source_schemas())[name].mutable_block());
      (*resp->mutable_data_source_schemas())[name].mutable_block()->set_description(
          provider.data_sources.at(name).description);
    }
    // Ephemeral schemas are taken straight from the definition, the same `schema` member that the
    // ephemeral handlers decode with.
    for (const auto& [name, e] : provider.ephemeral_resources) {
      auto* block = (*resp->mutable_ephemeral_resource_schemas())[name].mutable_block();
      FillBlock(e.schema, block);
      block->set_description(e.description);
    }
    resp->mutable_server_capabilities();
    return grpc::Status::OK;
  }

  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const pb::PrepareProviderConfig::Request* req,
                                     pb::PrepareProviderConfig::Response* resp) override {
    Value config;
    // A configuration that cannot be decoded is answered with the diagnostic alone. One that
    // decodes but fails validation still gets its prepared configuration back beside the errors.
    if (!Decode(instance_.provider().schema, req->config(), "provider configuration", &config,
                resp->mutable_diagnostics())) {
      return grpc::Status::OK;
    }
    return Guard(resp->mutable_diagnostics(), [&] {
      AppendDiagnostics(schema::ValidateProviderConfig(instance_.provider(), config),
                        resp->mutable_diagnostics());
      // The host does not use a prepared configuration; handing back what it
      // sent keeps environment values (secrets among them) out of the reply.
      *resp->mutable_prepared_config() = req->config();
    });
  }

  grpc::Status ValidateResourceTypeConfig(grpc::ServerContext*,
                                          const pb::ValidateResourceTypeConfig::Request* req,
                                          pb::ValidateResourceTypeConfig::Response* resp) override {
    // Tells the engine whether this host accepts write-only attributes. Only resource validation
    // passes it on; data sources are checked with the default capabilities.
    schema::HostCapabilities host;
    host.write_only_attributes = req->client_capabilities().write_only_attributes_allowed();
    return ValidateTyped(TypeKind::kResource, req->type_name(), req->config(),
                         resp->mutable_diagnostics(), host);
  }

  grpc::Status ValidateDataSourceConfig(grpc::ServerContext*,
                                        const pb::ValidateDataSourceConfig::Request* req,
                                        pb::ValidateDataSourceConfig::Response* resp) override {
    return ValidateTyped(TypeKind::kDataSource, req->type_name(), req->config(),
                         resp->mutable_diagnostics());
  }

  // The stored state is handed over raw and is not decoded against the current schema first,
  // because it may have been written under an older one. Only the upgraded result has to fit the
  // schema, when it is encoded.
  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const pb::UpgradeResourceState::Request* req,
                                    pb::UpgradeResourceState::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const auto t = Find(TypeKind::kResource, req->type_name(), diags);
    if (!t) return grpc::Status::OK;
    return Guard(diags, [&] {
      schema::RawState raw;
      // `json` is assigned only when the host sent some, so an empty string is never passed on as
      // if it were a JSON state.
      if (!req->raw_state().json().empty()) raw.json = req->raw_state().json();
      raw.flatmap.insert(req->raw_state().flatmap().begin(), req->raw_state().flatmap().end());
      schema::StateResult result = schema::UpgradeState(*t, raw);
      AppendDiagnostics(result.diags, diags);
      // Runs even when the upgrade reported errors, so the reply carries whatever state the engine
      // returned next to its diagnostics.
      Encode(*t->schema, result.state, resp->mutable_upgraded_state(), diags);
    });
  }

  grpc::Status Configure(grpc::ServerContext*, const pb::Configure::Request* req,
                         pb::Configure::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    Value config;
    if (!Decode(instance_.provider().schema, req->config(), "provider configuration", &config,
                diags)) {
      return grpc::Status::OK;
    }
    // The configured value stays inside the instance, and the reply holds diagnostics only. Later
    // calls fetch it through ConfiguredMeta.
    return Guard(diags, [&] { AppendDiagnostics(instance_.Configure(config), diags); });
  }

  grpc::Status ReadResource(grpc::ServerContext*, const pb::ReadResource::Request* req,
                            pb::ReadResource::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const auto t = Find(TypeKind::kResource, req->type_name(), diags);
    std::optional<schema::Meta> meta;
    // The assignment runs only once the type is found, so an unknown type on an unconfigured
    // provider gives one error and not two. The same pattern guards apply, data source reads and
    // ephemeral opens.
    if (!t || !(meta = ConfiguredMeta(diags))) return grpc::Status::OK;
    const SchemaMap& s = *t->schema;
    Value state;
    // Decoding comes before Guard, so a bad current state ends the call before the engine contacts
    // anything, and new_state stays unset.
    if (!Decode(s, req->current_state(), "current state", &state, diags)) return grpc::Status::OK;
    return Guard(diags, [&] {
      schema::StateResult result = schema::Read(*t, state, *meta);
      AppendDiagnostics(result.diags, diags);
      // A state that Terraform 0.11 wrote gets its timeouts back, so that a
      // delete after the move still waits as long as the user asked.
      Encode(s, WithLegacyTimeouts(s, result.state, req->private_()), resp->mutable_new_state(),
             diags);
      // The private data goes back exactly as it came. A host that saves it can therefore offer
      // the legacy timeouts again at the next read.
      resp->set_private_(req->private_());
    });
  }

  grpc::Status PlanResourceChange(grpc::ServerContext*, const pb::PlanResourceChange::Request* req,
                                  pb::PlanResourceChange::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    // Tells the host to tolerate the small differences between plan, configuration and result that
    // providers with the older type system produce, where it would otherwise reject the answer. It
    // is set before the first return so that each reply carries it.
    resp->set_legacy_type_system(true);
    const auto t = Find(TypeKind::kResource, req->type_name(), diags);
    if (!t) return grpc::Status::OK;
    const SchemaMap& s = *t->schema;
    Value prior, config;
    // Decoding stops at the first value that fails, so the host gets one error. The engine plans
    // from the prior state and the configuration; the proposed state in the request is not read.
    if (!Decode(s, req->prior_state(), "prior state", &prior, diags) ||
        !Decode(s, req->config(), "configuration", &config, diags)) {
      return grpc::Status::OK;
    }
    return Guard(diags, [&] {
      schema::PlanResult result = schema::Plan(*t, prior, config);
      AppendDiagnostics(result.diags, diags);
      Encode(s, result.planned, resp->mutable_planned_state(), diags);
      // FillPath stops at a set element, as that has no address. A path of attribute `rule`, set
      // element, attribute `port` is sent as `rule` alone, so the replacement is attributed to the
      // whole set.
      for (const schema::AttributePath& path : result.requires_replace) {
        FillPath(path, resp->add_requires_replace());
      }
      // First half of a relay: the plan passes the prior private data on, and apply returns it as
      // the new private data. Dropping it here would lose it with the next change.
      resp->set_planned_private(req->prior_private());
    });
  }

  // Serves create, update and delete alike. The protocol marks them by null values: a null prior
  // state means create, a null planned state means delete.
  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const pb::ApplyResourceChange::Request* req,
                                   pb::ApplyResourceChange::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    resp->set_legacy_type_system(true);
    const auto t = Find(TypeKind::kResource, req->type_name(), diags);
    std::optional<schema::Meta> meta;
    if (!t || !(meta = ConfiguredMeta(diags))) return grpc::Status::OK;
    const SchemaMap& s = *t->schema;
    Value prior, planned, config;
    if (!Decode(s, req->prior_state(), "prior state", &prior, diags) ||
        !Decode(s, req->planned_state(), "planned state", &planned, diags) ||
        !Decode(s, req->config(), "configuration", &config, diags)) {
      return grpc::Status::OK;
    }
    return Guard(diags, [&] {
      // The configuration carries the write-only values, which no plan holds.
      schema::StateResult result = schema::Apply(*t, prior, planned, config, *meta);
      AppendDiagnostics(result.diags, diags);
      // Encodes the returned state even when there are errors, so that what a partly failed apply
      // did reach is recorded by the host and not lost.
      Encode(s, result.state, resp->mutable_new_state(), diags);
      resp->set_private_(req->planned_private());
    });
  }

  // Needs no configured provider, as the engine call gets just the type name and the ID. One call
  // adds one imported resource at most.
  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const pb::ImportResourceState::Request* req,
                                   pb::ImportResourceState::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const auto t = Find(TypeKind::kResource, req->type_name(), diags);
    if (!t) return grpc::Status::OK;
    return Guard(diags, [&] {
      schema::StateResult result = schema::Import(*t, req->type_name(), req->id());
      AppendDiagnostics(result.diags, diags);
      // With no state there is nothing to import, so the list stays empty and the diagnostics
      // added above are all the host sees.
      if (result.state.IsNull()) return;
      auto* imported = resp->add_imported_resources();
      imported->set_type_name(req->type_name());
      Encode(*t->schema, result.state, imported->mutable_state(), diags);
    });
  }

  grpc::Status MoveResourceState(grpc::ServerContext*, const pb::MoveResourceState::Request*,
                                 pb::MoveResourceState::Response* resp) override {
    // Answered with a diagnostic, so that the host shows a readable message; leaving the method
    // out would give a bare "unimplemented" status.
    AddError(resp->mutable_diagnostics(), "Moving resource state is not supported",
             "This provider cannot move state between resource types.");
    return grpc::Status::OK;
  }

  grpc::Status ReadDataSource(grpc::ServerContext*, const pb::ReadDataSource::Request* req,
                              pb::ReadDataSource::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const auto t = Find(TypeKind::kDataSource, req->type_name(), diags);
    std::optional<schema::Meta> meta;
    if (!t || !(meta = ConfiguredMeta(diags))) return grpc::Status::OK;
    const SchemaMap& s = *t->schema;
    Value config;
    if (!Decode(s, req->config(), "configuration", &config, diags)) return grpc::Status::OK;
    return Guard(diags, [&] {
      // A data source has no prior state: the configuration and the configured value are its only
      // inputs.
      schema::StateResult result = schema::ReadDataSource(*t, config, *meta);
      AppendDiagnostics(result.diags, diags);
      Encode(s, result.state, resp->mutable_state(), diags);
    });
  }

  grpc::Status ValidateEphemeralResourceConfig(
      grpc::ServerContext*, const pb::ValidateEphemeralResourceConfig::Request* req,
      pb::ValidateEphemeralResourceConfig::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const schema::EphemeralResource* e = FindEphemeral(req->type_name(), diags);
    // FindEphemeral has already added the error, so the handlers just return.
    if (e == nullptr) return grpc::Status::OK;
    Value config;
    if (!Decode(e->schema, req->config(), "configuration", &config, diags)) {
      return grpc::Status::OK;
    }
    return Guard(diags, [&] {
      AppendDiagnostics(schema::ValidateEphemeralResourceConfig(*e, config), diags);
    });
  }

  // The result goes to the host for this run only. Nothing is held open on
  // the platform, so there is no renew time and no private data.
  grpc::Status OpenEphemeralResource(grpc::ServerContext*,
                                     const pb::OpenEphemeralResource::Request* req,
                                     pb::OpenEphemeralResource::Response* resp) override {
    auto* diags = resp->mutable_diagnostics();
    const schema::EphemeralResource* e = FindEphemeral(req->type_name(), diags);
    std::optional<schema::Meta> meta;
    if (e == nullptr || !(meta = ConfiguredMeta(diags))) return grpc::Status::OK;
    Value config;
    if (!Decode(e->schema, req->config(), "configuration", &config, diags)) {
      return grpc::Status::OK;
    }
    return Guard(diags, [&] {
      schema::StateResult result = schema::OpenEphemeral(*e, config, *meta);
      AppendDiagnostics(result.diags, diags);
      // A failed open leaves `result` unset. This differs from reads and applies, which send their
      // state along with the errors.
      if (schema::HasErrors(result.diags)) return;
      Encode(e->schema, result.state, resp->mutable_result(), diags);
    });
  }

  // Never asked for, as no open names a renew time; nothing to renew.
  grpc::Status RenewEphemeralResource(grpc::ServerContext*,
                                      const pb::RenewEphemeralResource::Request* req,
                                      pb::RenewEphemeralResource::Response* resp) override {
    // The lookup is made only for its side effect, the error diagnostic for an unknown type; the
    // pointer itself is not needed.
    FindEphemeral(req->type_name(), resp->mutable_diagnostics());
    return grpc::Status::OK;
  }

  // Nothing stays open after an open; closing has nothing to release.
  grpc::Status CloseEphemeralResource(grpc::ServerContext*,
                                      const pb::CloseEphemeralResource::Request* req,
                                      pb::CloseEphemeralResource::Response* resp) override {
    FindEphemeral(req->type_name(), resp->mutable_diagnostics());
    return grpc::Status::OK;
  }

  grpc::Status GetFunctions(grpc::ServerContext*, const pb::GetFunctions::Request*,
                            pb::GetFunctions::Response*) override {
    return grpc::Status::OK;  // no functions
  }

  grpc::Status CallFunction(grpc::ServerContext*, const pb::CallFunction::Request* req,
                            pb::CallFunction::Response* resp) override {
    // Function calls report failure in an error message of their own, as this response has no
    // diagnostics list.
    resp->mutable_error()->set_text(
        fmt::format("this provider has no function {}", nv::GoQuote(req->name())));
    return grpc::Status::OK;
  }

  grpc::Status Stop(grpc::ServerContext*, const pb::Stop::Request*, pb::Stop::Response*) override {
    // The host was interrupted and waits for the running calls: cut their
    // waits short. The running callbacks return interrupted errors (keeping
    // the identifiers they know), and the instance stays stopped.
    instance_.Stop();
    return grpc::Status::OK;
  }

 private:
  // Runs `body`, turning an exception that escaped a callback into an error
  // diagnostic instead of a dead call.
  template <typename F>
  grpc::Status Guard(DiagList* diags, F&& body) {
    // Anything `body` wrote before it threw stays in the response, diagnostics included, and the
    // internal error is added after it. The second handler catches what is not derived from
    // std::exception and so has no message to show.
    try {
      body();
    } catch (const std::exception& e) {
      AddError(diags, "Internal error in the provider", e.what());
    } catch (...) {
      AddError(diags, "Internal error in the provider");
    }
    return grpc::Status::OK;
  }

  // The type, or nullopt with an error diagnostic that names it.
  std::optional<schema::TypedResource> Find(TypeKind kind, const std::string& type,
                                            DiagList* diags) const {
    if (std::optional<schema::TypedResource> t = instance_.Find(kind, type)) return t;
    AddError(diags, fmt::format("Unknown {} {}",
                                kind == TypeKind::kDataSource ? "data source" : "resource type",
                                nv::GoQuote(type)));
    return std::nullopt;
  }

  // Returns a pointer the caller does not own, or null after adding the error. Find differs in
  // that it returns a value in an optional.
  const schema::EphemeralResource* FindEphemeral(const std::string& type, DiagList* diags) const {
    if (const schema::EphemeralResource* e = instance_.FindEphemeral(type)) return e;
    AddError(diags, fmt::format("Unknown ephemeral resource type {}", nv::GoQuote(type)));
    return nullptr;
  }

  // The configured value, or nullopt with an error diagnostic.
  std::optional<schema::Meta> ConfiguredMeta(DiagList* diags) const {
    std::optional<schema::Meta> meta = instance_.ConfiguredMeta();
    if (!meta) {
      AddError(diags, "The provider is not configured",
               "The host called a resource operation before configuring the provider.");
    }
    return meta;
  }

  // Shared by resource and data source validation, which differ only in `kind` and `host`. It does
  // not ask for the configured value, so the host may validate before it configures.
  grpc::Status ValidateTyped(TypeKind kind, const std::string& type, const pb::DynamicValue& dv,
                             DiagList* diags, const schema::HostCapabilities& host = {}) {
    const auto t = Find(kind, type, diags);
    if (!t) return grpc::Status::OK;
    Value config;
    if (!Decode(*t->schema, dv, "configuration", &config, diags)) return grpc::Status::OK;
    return Guard(
        diags, [&] { AppendDiagnostics(schema::ValidateResourceConfig(*t, config, host), diags); });
  }

  // The handlers take no lock around it, so its own methods have to cope with concurrent calls,
  // such as Stop arriving during a long apply.
  schema::ProviderInstance instance_;
};

}  // namespace

// Adds nothing but the conversion to the gRPC base class, so tests run the very service that the
// plug-in registers.
std::unique_ptr<grpc::Service> NewProviderService(std::function<schema::Provider()> provider_func,
                                                  std::stop_token host_gone) {
  return NewProviderServiceForTest(std::move(provider_func), std::move(host_gone));
}

std::unique_ptr<pb::Provider::Service> NewProviderServiceForTest(
    std::function<schema::Provider()> provider_func, std::stop_token host_gone) {
  // An empty function gives a default Provider instead of a std::bad_function_call.
  return std::make_unique<ProviderService>(provider_func ? provider_func() : schema::Provider{},
                                           host_gone);
}

}  // namespace nv::plugin::tfplugin5
