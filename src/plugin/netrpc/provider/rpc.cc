// The ResourceProvider methods of Terraform 0.11 over the resource engine.
#include "plugin/netrpc/provider/rpc.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "plugin/netrpc/tf/protocol_types.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "schema/provider_instance.h"
#include "schema/zero_value.h"
#include "util/log.h"
#include "util/strings.h"

namespace nv::plugin::netrpc::provider {

using schema::Diagnostics;
using schema::Flatten;
using schema::SchemaMap;
using schema::TypeKind;
using schema::Unflatten;
using schema::Value;

namespace {

gob::Value BasicError(const std::string& message) {
  return gob::Value::Struct({{"Message", gob::Value::String(message)}});
}

// How the host shows a diagnostic: helper/schema's "path: message" form.
std::string Message(const schema::Diagnostic& d) {
  std::string msg = d.summary;
  if (!d.detail.empty() && d.detail != d.summary) msg += ": " + d.detail;
  const std::string path = schema::PathString(d.path);
  if (!path.empty() && msg.find(path) == std::string::npos) msg = path + ": " + msg;
  return msg;
}

// The errors of `diags` as one error (the host's calls other than the
// validations carry one); warnings go to the log, which the host shows.
std::string JoinedErrors(const Diagnostics& diags) {
  std::string out;
  for (const schema::Diagnostic& d : diags) {
    if (d.severity != schema::Diagnostic::Severity::kError) {
      nv::Log("[WARN] " + Message(d));
      continue;
    }
    if (!out.empty()) out += "\n";
    out += Message(d);
  }
  return out;
}

// The flat prefix of a replacement path; a set element has no stable flat
// address, so the path stops at the set.
std::string FlatPrefix(const schema::AttributePath& path) {
  std::string out;
  for (const schema::PathStep& s : path) {
    if (s.kind == schema::PathStep::Kind::kSetElement) break;
    if (!out.empty()) out += ".";
    out += s.kind == schema::PathStep::Kind::kIndex ? std::to_string(s.index) : s.name;
  }
  return out;
}

// What a validation call checks: the provider's configuration, or a
// resource's or a data source's.
enum class ValidateTarget { kProvider, kResource, kDataSource };

class ProviderRpc {
 public:
  ProviderRpc(schema::Provider provider, std::stop_token host_gone)
      : instance_(std::move(provider), std::move(host_gone)) {}

  MethodTable Methods(const std::shared_ptr<ProviderRpc>& self);
  // Cuts the running callbacks short; the instance stays stopped.
  void Stop() { instance_.Stop(); }
  // The same, asked by the host (Plugin.Stop).
  void StopForHost() {
    host_stopped_ = true;
    Stop();
  }

 private:
  // The type, or nullopt with `*err` naming it.
  std::optional<schema::TypedResource> Find(TypeKind kind, const std::string& type,
                                            std::string* err) const {
    std::optional<schema::TypedResource> t = instance_.Find(kind, type);
    if (!t) {
      *err = fmt::format("unknown {} {}",
                         kind == TypeKind::kDataSource ? "data source" : "resource type",
                         nv::GoQuote(type));
    }
    return t;
  }
  // The configured value, or nullopt with `*err` saying why there is none.
  std::optional<schema::Meta> ConfiguredMeta(std::string* err) const {
    std::optional<schema::Meta> meta = instance_.ConfiguredMeta();
    if (!meta) *err = "the provider is not configured: the host called a resource operation first";
    return meta;
  }

  gob::Value Validate(const CallContext& call, ValidateTarget target);
  std::string Configure(const gob::Value& config);
  std::string Diff(const gob::Value& args, gob::Value* diff);
  std::string Apply(const gob::Value& args, gob::Value* state);
  std::string ApplyChange(const gob::Value& args, gob::Value* state);
  std::string Refresh(const gob::Value& args, gob::Value* state);
  std::string Import(const gob::Value& args, gob::Value* states);
  std::string ReadDataDiff(const gob::Value& args, gob::Value* diff);
  std::string ReadDataApply(const gob::Value& args, gob::Value* state);

  schema::ProviderInstance instance_;
  std::atomic<bool> host_stopped_{false};
};

gob::Value ProviderRpc::Validate(const CallContext& call, ValidateTarget target) {
  Diagnostics diags;
  const gob::Value& config = call.arg.Field("Config");
  std::string err;
  if (target == ValidateTarget::kProvider) {
    Value v;
    nv::Error e = ConfigToValue(instance_.provider().schema, config, &v);
    if (e.ok())
      diags = schema::ValidateProviderConfig(instance_.provider(), v);
    else
      err = e.message();
  } else {
    const TypeKind kind =
        target == ValidateTarget::kDataSource ? TypeKind::kDataSource : TypeKind::kResource;
    if (auto t = Find(kind, call.arg.Field("Type").AsString(), &err)) {
      Value v;
      nv::Error e = ConfigToValue(*t->schema, config, &v);
      if (e.ok())
        diags = schema::ValidateResourceConfig(*t, v);
      else
        err = e.message();
    }
  }
  std::vector<gob::Value> errors;
  std::vector<std::string> warnings;
  if (!err.empty()) errors.push_back(BasicError(err));
  for (const schema::Diagnostic& d : diags) {
    if (d.severity == schema::Diagnostic::Severity::kError)
      errors.push_back(BasicError(Message(d)));
    else
      warnings.push_back(Message(d));
  }
  gob::Value reply = gob::Value::Struct({});
  if (!warnings.empty()) reply.SetField("Warnings", gob::StringList(warnings));
  if (!errors.empty()) reply.SetField("Errors", gob::Value::List(std::move(errors)));
  return reply;
}

std::string ProviderRpc::Configure(const gob::Value& config) {
  Value v;
  if (nv::Error e = ConfigToValue(instance_.provider().schema, config, &v); !e.ok()) {
    return e.message();
  }
  return JoinedErrors(instance_.Configure(v));
}

std::string ProviderRpc::Diff(const gob::Value& args, gob::Value* diff) {
  std::string err;
  const auto t = Find(TypeKind::kResource, args.Field("Info").Field("Type").AsString(), &err);
  if (!t) return err;
  Value prior, config;
  if (nv::Error e = StateToValue(*t->schema, args.Field("State"), &prior); !e.ok()) {
    return "reading the stored state: " + e.message();
  }
  if (args.Field("Config").is_nil()) {  // no configuration: the object goes
    *diff = DiffOf(*t->schema, prior, Value::Null(), {});
    return "";
  }
  if (nv::Error e = ConfigToValue(*t->schema, args.Field("Config"), &config); !e.ok()) {
    return e.message();
  }
  schema::PlanResult plan = schema::Plan(*t, prior, config);
  if (err = JoinedErrors(plan.diags); !err.empty()) return err;
  std::vector<std::string> replace;
  for (const schema::AttributePath& p : plan.requires_replace) replace.push_back(FlatPrefix(p));
  // A tainted object (a create that failed half-way, or `terraform taint`)
  // is replaced: the host leaves that decision to the provider's diff.
  const bool tainted = !prior.IsNull() && args.Field("State").Field("Tainted").AsBool();
  if (!replace.empty() || tainted) {
    // A replacement is a new object: plan it as a create, so that what the
    // provider computes shows as not known yet.
    schema::PlanResult fresh = schema::Plan(*t, Value::Null(), config);
    if (err = JoinedErrors(fresh.diags); !err.empty()) return err;
    plan.planned = fresh.planned;
  }
  *diff = DiffOf(*t->schema, prior, plan.planned, replace, tainted);
  return "";
}

bool RequiresNew(const gob::Value& diff) {
  if (diff.Field("DestroyTainted").AsBool()) return true;
  for (const gob::MapEntry& e : diff.Field("Attributes").AsMap()) {
    if (e.value.Field("RequiresNew").AsBool()) return true;
  }
  return false;
}

std::string ProviderRpc::Apply(const gob::Value& args, gob::Value* state) {
  std::string err = ApplyChange(args, state);
  // Terraform 0.11 writes the state that an apply ending after its Stop
  // returns, but drops the error: the run reports itself complete, exit
  // status 0, and neither shows nor logs what the call left undone (a
  // create that could not learn whether it made its object says what to
  // look for). Its log gets the error from here, then. A stop of another
  // kind (SIGTERM, the host gone) leaves errors that the host shows, or no
  // host to show them.
  if (!err.empty() && host_stopped_) {
    nv::Logf("[ERROR] {}: cut short by the host's stop, which hides this error: {}",
             args.Field("Info").Field("Id").AsString(), err);
  }
  return err;
}

std::string ProviderRpc::ApplyChange(const gob::Value& args, gob::Value* state) {
  std::string err;
  const auto t = Find(TypeKind::kResource, args.Field("Info").Field("Type").AsString(), &err);
  if (!t) return err;
  const std::optional<schema::Meta> meta = ConfiguredMeta(&err);
  if (!meta) return err;
  const gob::Value& in_state = args.Field("State");
  const gob::Value& diff = args.Field("Diff");
  *state = in_state;
  Value prior;
  if (nv::Error e = StateToValue(*t->schema, in_state, &prior); !e.ok()) {
    return "reading the stored state: " + e.message();
  }
  const bool requires_new = RequiresNew(diff);
  if (diff.Field("Destroy").AsBool() && !requires_new) {
    schema::StateResult gone = schema::Apply(*t, prior, Value::Null(), *meta);
    *state = ValueToState(*t->schema, gone.state);  // Nil once the object is gone
    return JoinedErrors(gone.diags);
  }
  // A replacement's new object is built from the diff alone. It is read
  // before anything is destroyed, so that a diff that cannot be read leaves
  // the stored object alone.
  const FlatMap base = prior.IsNull() || requires_new ? FlatMap{} : Flatten(*t->schema, prior);
  Value planned;
  if (nv::Error e = Unflatten(*t->schema, MergeDiff(base, diff), &planned); !e.ok()) {
    return "reading the planned change: " + e.message();
  }
  Value timeouts = TimeoutsFromMeta(*t->schema, diff.Field("Meta"));
  if (timeouts.IsNull()) timeouts = TimeoutsFromMeta(*t->schema, in_state.Field("Meta"));
  if (!timeouts.IsNull()) {
    std::map<std::string, Value> fields = planned.AsMap();
    fields[std::string(schema::kTimeoutsKey)] = timeouts;
    planned = Value::Object(std::move(fields));
  }
  schema::StateResult result = requires_new ? instance_.Replace(*t, prior, planned, *meta)
                                            : schema::Apply(*t, prior, planned, *meta);
  *state = ValueToState(*t->schema, result.state);
  return JoinedErrors(result.diags);
}

std::string ProviderRpc::Refresh(const gob::Value& args, gob::Value* state) {
  std::string err;
  const auto t = Find(TypeKind::kResource, args.Field("Info").Field("Type").AsString(), &err);
  if (!t) return err;
  const std::optional<schema::Meta> meta = ConfiguredMeta(&err);
  if (!meta) return err;
  *state = args.Field("State");
  Value prior;
  if (nv::Error e = StateToValue(*t->schema, args.Field("State"), &prior); !e.ok()) {
    return "reading the stored state: " + e.message();
  }
  if (prior.IsNull()) {
    *state = gob::Value();
    return "";
  }
  schema::StateResult result = schema::Read(*t, prior, *meta);
  if (err = JoinedErrors(result.diags); !err.empty()) return err;
  *state = ValueToState(*t->schema, result.state);
  // The refreshed state replaces the stored one: a taint that is not
  // carried over is lost, and the host would never replace the object.
  if (!state->is_nil() && args.Field("State").Field("Tainted").AsBool())
    state->SetField("Tainted", gob::Value::Bool(true));
  return "";
}

std::string ProviderRpc::Import(const gob::Value& args, gob::Value* states) {
  std::string err;
  const std::string type = args.Field("Info").Field("Type").AsString();
  const auto t = Find(TypeKind::kResource, type, &err);
  if (!t) return err;
  schema::StateResult result = schema::Import(*t, type, args.Field("Id").AsString());
  if (err = JoinedErrors(result.diags); !err.empty()) return err;
  std::vector<gob::Value> list;
  if (!result.state.IsNull()) list.push_back(ValueToState(*t->schema, result.state, type));
  *states = gob::Value::List(std::move(list));
  return "";
}

std::string ProviderRpc::ReadDataDiff(const gob::Value& args, gob::Value* diff) {
  std::string err;
  const auto t = Find(TypeKind::kDataSource, args.Field("Info").Field("Type").AsString(), &err);
  if (!t) return err;
  Value config;
  if (nv::Error e = ConfigToValue(*t->schema, args.Field("Config"), &config); !e.ok()) {
    return e.message();
  }
  schema::PlanResult plan = schema::Plan(*t, Value::Null(), config);
  if (err = JoinedErrors(plan.diags); !err.empty()) return err;
  *diff = DiffOf(*t->schema, Value::Null(), plan.planned, {});
  return "";
}

std::string ProviderRpc::ReadDataApply(const gob::Value& args, gob::Value* state) {
  std::string err;
  const auto t = Find(TypeKind::kDataSource, args.Field("Info").Field("Type").AsString(), &err);
  if (!t) return err;
  const std::optional<schema::Meta> meta = ConfiguredMeta(&err);
  if (!meta) return err;
  Value config;
  if (nv::Error e = Unflatten(*t->schema, MergeDiff({}, args.Field("Diff")), &config); !e.ok()) {
    return "reading the planned read: " + e.message();
  }
  schema::StateResult result = schema::ReadDataSource(*t, schema::UnknownsToNull(config), *meta);
  if (err = JoinedErrors(result.diags); !err.empty()) return err;
  *state = ValueToState(*t->schema, result.state);
  return "";
}

// A method whose work fills one field of its reply and may fail with a
// message, carried in the reply's Error as the host expects.
template <typename F>
Method Replying(gob::TypePtr type, const char* field, F work) {
  return [type, field, work](const CallContext& call, Reply* reply) {
    gob::Value out;
    std::string err;
    try {
      err = work(call.arg, &out);
    } catch (const std::exception& e) {
      err = fmt::format("internal error in the provider: {}", e.what());
    }
    reply->type = type;
    reply->value = gob::Value::Struct({});
    if (field != nullptr && !out.is_nil()) reply->value.SetField(field, std::move(out));
    if (!err.empty()) reply->value.SetField("Error", BasicError(err));
    return nv::Error();
  };
}

MethodTable ProviderRpc::Methods(const std::shared_ptr<ProviderRpc>& self) {
  MethodTable m;
  auto bind = [self](auto fn) {
    return [self, fn](const gob::Value& a, gob::Value* o) { return ((*self).*fn)(a, o); };
  };
  m["Plugin.Input"] = [](const CallContext& call, Reply* reply) {
    // No prompting: the host's UIInput is reached (the host waits for that
    // stream) and let go, and the configuration goes back as it came.
    reply->type = tf::InputResponseType();
    reply->value = gob::Value::Struct({});
    std::shared_ptr<yamux::Stream> ui;
    nv::Error e =
        call.broker == nullptr
            ? nv::Error::Failure("no broker on this connection")
            : call.broker->Dial(static_cast<uint32_t>(call.arg.Field("InputId").AsUint()), &ui);
    if (ui) ui->Close();
    if (!e.ok()) {
      reply->value.SetField("Error", BasicError(e.message()));
      return nv::Error();
    }
    if (!call.arg.Field("Config").is_nil())
      reply->value.SetField("Config", call.arg.Field("Config"));
    return nv::Error();
  };
  m["Plugin.Validate"] = [self](const CallContext& call, Reply* reply) {
    reply->type = tf::ValidateResponseType();
    reply->value = self->Validate(call, ValidateTarget::kProvider);
    return nv::Error();
  };
  m["Plugin.ValidateResource"] = [self](const CallContext& call, Reply* reply) {
    reply->type = tf::ValidateResourceResponseType();
    reply->value = self->Validate(call, ValidateTarget::kResource);
    return nv::Error();
  };
  m["Plugin.ValidateDataSource"] = [self](const CallContext& call, Reply* reply) {
    reply->type = tf::ValidateResourceResponseType();
    reply->value = self->Validate(call, ValidateTarget::kDataSource);
    return nv::Error();
  };
  m["Plugin.Configure"] =
      Replying(tf::ConfigureResponseType(), nullptr,
               [self](const gob::Value& a, gob::Value*) { return self->Configure(a); });
  m["Plugin.Diff"] = Replying(tf::DiffResponseType(), "Diff", bind(&ProviderRpc::Diff));
  m["Plugin.Apply"] = Replying(tf::ApplyResponseType(), "State", bind(&ProviderRpc::Apply));
  m["Plugin.Refresh"] = Replying(tf::RefreshResponseType(), "State", bind(&ProviderRpc::Refresh));
  m["Plugin.ImportState"] =
      Replying(tf::ImportStateResponseType(), "State", bind(&ProviderRpc::Import));
  m["Plugin.ReadDataDiff"] =
      Replying(tf::ReadDataDiffResponseType(), "Diff", bind(&ProviderRpc::ReadDataDiff));
  m["Plugin.ReadDataApply"] =
      Replying(tf::ReadDataApplyResponseType(), "State", bind(&ProviderRpc::ReadDataApply));
  m["Plugin.Resources"] = [self](const CallContext&, Reply* reply) {
    std::vector<gob::Value> list;
    for (const auto& [name, r] : self->instance_.provider().resources) {
      list.push_back(gob::Value::Struct({{"Name", gob::Value::String(name)},
                                         {"Importable", gob::Value::Bool(r.importable)},
                                         {"SchemaAvailable", gob::Value::Bool(false)}}));
    }
    reply->type = tf::ResourceTypeListType();
    reply->value = gob::Value::List(std::move(list));
    return nv::Error();
  };
  m["Plugin.DataSources"] = [self](const CallContext&, Reply* reply) {
    std::vector<gob::Value> list;
    for (const auto& [name, d] : self->instance_.provider().data_sources) {
      list.push_back(gob::Value::Struct(
          {{"Name", gob::Value::String(name)}, {"SchemaAvailable", gob::Value::Bool(false)}}));
    }
    reply->type = tf::DataSourceListType();
    reply->value = gob::Value::List(std::move(list));
    return nv::Error();
  };
  m["Plugin.GetSchema"] = Replying(tf::GetSchemaResponseType(), nullptr,
                                   [](const gob::Value&, gob::Value*) -> std::string {
                                     return "this provider offers no schema over protocol 4 "
                                            "(SchemaAvailable is false for every type)";
                                   });
  // The host was interrupted and waits for the running calls to return.
  m["Plugin.Stop"] =
      Replying(tf::StopResponseType(), nullptr, [self](const gob::Value&, gob::Value*) {
        nv::Log(
            "[INFO] the host asked the provider to stop: the running calls end now with "
            "what they have");
        self->StopForHost();
        return std::string();
      });
  return m;
}

}  // namespace

namespace {

// The providers dispensed on one connection, so that its end stops every one
// of them. Thread-safe.
class Dispensed {
 public:
  void Add(const std::shared_ptr<ProviderRpc>& rpc) {
    std::lock_guard<std::mutex> lock(mu_);
    // Drops the providers whose streams have ended, so that a long command's
    // walks do not pile up.
    std::erase_if(rpcs_, [](const std::weak_ptr<ProviderRpc>& w) { return w.expired(); });
    rpcs_.push_back(rpc);
  }
  void StopAll() {
    std::vector<std::shared_ptr<ProviderRpc>> live;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const std::weak_ptr<ProviderRpc>& w : rpcs_) {
        if (std::shared_ptr<ProviderRpc> rpc = w.lock()) live.push_back(std::move(rpc));
      }
    }
    for (const std::shared_ptr<ProviderRpc>& rpc : live) rpc->Stop();
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<ProviderRpc>> rpcs_;
};

}  // namespace

NetrpcHandlers ProviderHandlers(schema::Provider provider, std::stop_token host_gone) {
  auto definition = std::make_shared<const schema::Provider>(std::move(provider));
  auto dispensed = std::make_shared<Dispensed>();
  NetrpcHandlers h;
  // Each dispense is a provider instance of its own, with its own
  // configuration and client; a host found gone by other means (its
  // process) stops every one of them, as the connection's end does.
  h.dispense_provider = [definition, dispensed, host_gone] {
    auto rpc = std::make_shared<ProviderRpc>(*definition, host_gone);
    dispensed->Add(rpc);
    return rpc->Methods(rpc);
  };
  h.on_connection_end = [dispensed] { dispensed->StopAll(); };
  return h;
}

}  // namespace nv::plugin::netrpc::provider
