// Configure, apply, read, import, data-source read and state upgrade.
#include "schema/engine.h"

#include <fmt/format.h>

#include "schema/attribute_shape.h"
#include "schema/coerce.h"
#include "schema/conform.h"
#include "schema/effective_schema.h"
#include "schema/flatmap.h"
#include "schema/json_value.h"
#include "schema/resource_data.h"
#include "schema/write_only.h"
#include "util/log.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

Diagnostic FromError(const nv::Error& err) { return ErrorDiagnostic(err.message()); }

// Which object an error is about, as users read it in a run of many:
// `norvane_server "web" (<id>)`.
std::string ObjectLabel(const Resource& resource, const ResourceData& d) {
  std::string label = resource.type_name;
  auto add = [&label](const std::string& part) {
    if (part.empty()) return;
    if (!label.empty()) label += " ";
    label += part;
  };
  auto name = resource.schema.find("name");
  if (name != resource.schema.end() && name->second.type == Type::kString) {
    const std::string value = d.GetString("name");
    if (!value.empty() && !name->second.sensitive) add(nv::GoQuote(value));
  }
  if (!d.Id().empty()) add("(" + d.Id() + ")");
  return label;
}

// Which object a log line is about: `norvane_server "web", id <id>`; the
// name or the id alone when the other is not known (yet), "" for a
// definition without a type name.
std::string LogLabel(const Resource& resource, const ResourceData& d) {
  if (resource.type_name.empty()) return "";
  std::string label = resource.type_name;
  auto name = resource.schema.find("name");
  if (name != resource.schema.end() && name->second.type == Type::kString &&
      !name->second.sensitive) {
    if (const std::string value = d.GetString("name"); !value.empty()) {
      label += " " + nv::GoQuote(value);
    }
  }
  std::string id = d.Id();
  // A look-up by UUID names its key before it has found anything.
  if (auto key = resource.schema.find("resource_id");
      id.empty() && key != resource.schema.end() && key->second.type == Type::kString) {
    id = d.GetString("resource_id");
  }
  if (!id.empty()) label += (label.size() > resource.type_name.size() ? ", id " : " ") + id;
  return label;
}

// For the time a callback runs: its thread's log lines name its object.
class CallbackLog {
 public:
  CallbackLog(const Resource& resource, const ResourceData& d)
      : scope_([&resource, &d] { return LogLabel(resource, d); }) {}

 private:
  nv::LogObject scope_;
};

// A callback's error as a diagnostic that names its object.
Diagnostic FromCallbackError(const Resource& resource, const ResourceData& d,
                             const nv::Error& err) {
  const std::string label = ObjectLabel(resource, d);
  return ErrorDiagnostic(label.empty() ? err.message() : label + ": " + err.message());
}

}  // namespace

Value ApplyDefaults(const SchemaMap& schema, const Value& config) {
  std::map<std::string, Value> fields = config.AsMap();
  for (const auto& [name, attr] : schema) {
    auto it = fields.find(name);
    if (it != fields.end() && !it->second.IsNull()) continue;
    std::optional<Value> def = DefaultOf(attr);
    if (!def || def->IsNull()) {
      fields[name] = Value::Null();
      continue;
    }
    Value fitted;
    fields[name] = Coerce(attr, *def, name, &fitted).ok() ? fitted : *def;
  }
  return Value::Object(std::move(fields));
}

ConfigureResult Configure(const Provider& provider, const Value& config,
                          const std::stop_token& stop) {
  ConfigureResult result;
  result.diags = ValidateProviderConfig(provider, config);
  if (HasErrors(result.diags)) return result;
  ResourceData d(provider, ApplyDefaults(provider.schema, config));
  d.SetStopToken(stop);
  if (!provider.configure) return result;
  Meta meta;
  if (nv::Error err = provider.configure(d, &meta); !err.ok()) {
    result.diags.push_back(FromError(err));
    return result;
  }
  result.meta = std::move(meta);
  return result;
}

namespace {

// The change itself; `planned` carries the write-only values for the
// callbacks, and the caller strips them from what comes back.
bool OnlyTimeoutsDiffer(const SchemaMap& schema, const Value& prior, const Value& planned) {
  const std::string timeouts(kTimeoutsKey);
  if (!schema.count(timeouts)) return false;
  for (const auto& [name, unused] : schema) {
    if (name == timeouts) continue;
    auto p = prior.AsMap().find(name);
    auto q = planned.AsMap().find(name);
    const Value null;
    if ((p == prior.AsMap().end() ? null : p->second) !=
        (q == planned.AsMap().end() ? null : q->second)) {
      return false;
    }
  }
  return true;
}

StateResult ApplyPlanned(const Resource& resource, const SchemaMap& schema, const Value& prior,
                         const Value& planned, const Meta& meta) {
  StateResult result;
  if (planned.IsNull() && prior.IsNull()) return result;

  if (planned.IsNull()) {  // delete
    ResourceData d(resource, schema, prior, Value::Null());
    if (resource.del) {
      CallbackLog log(resource, d);
      if (nv::Error err = resource.del(d, meta); !err.ok()) {
        // The object is still there: keep it in the host's state.
        result.state = prior;
        result.diags.push_back(FromCallbackError(resource, d, err));
      }
    }
    return result;
  }

  if (prior.IsNull()) {  // create
    ResourceData d(resource, schema, Value::Null(), planned);
    nv::Error err;
    {
      CallbackLog log(resource, d);
      err = resource.create ? resource.create(d, meta)
                            : nv::Error::Failure("this resource type cannot be created");
    }
    // With an identifier set the object exists even when the create failed
    // half-way; the host then keeps it (tainted) instead of orphaning it.
    result.state = d.State();
    if (!err.ok()) result.diags.push_back(FromCallbackError(resource, d, err));
    return result;
  }

  // update
  ResourceData d(resource, schema, prior, planned);
  // A change of the timeouts alone concerns only how long this provider
  // waits: the platform hears nothing of it.
  if (!resource.update || OnlyTimeoutsDiffer(schema, prior, planned)) {
    result.state = d.State();
    return result;
  }
  nv::Error updated;
  {
    CallbackLog log(resource, d);
    updated = resource.update(d, meta);
  }
  if (nv::Error err = std::move(updated); !err.ok()) {
    // Keep what is known to have happened (the values the callback set) and
    // the stored values for the rest, so the next plan proposes the change
    // again.
    result.state = d.PartialState();
    result.diags.push_back(FromCallbackError(resource, d, err));
    return result;
  }
  result.state = d.State();
  return result;
}

}  // namespace

StateResult Apply(const Resource& resource, const Value& prior, const Value& planned,
                  const Meta& meta) {
  return Apply(resource, prior, planned, Value::Null(), meta);
}

StateResult Apply(const TypedResource& type, const Value& prior, const Value& planned,
                  const Meta& meta) {
  return Apply(type, prior, planned, Value::Null(), meta);
}

StateResult Apply(const Resource& resource, const Value& prior, const Value& planned,
                  const Value& config, const Meta& meta) {
  const SchemaMap schema = EffectiveSchema(resource);
  return Apply(TypedResource{&resource, &schema}, prior, planned, config, meta);
}

StateResult Apply(const TypedResource& type, const Value& prior, const Value& planned,
                  const Value& config, const Meta& meta) {
  const SchemaMap& schema = *type.schema;
  // Values not known at plan were not validated then; known now, they are
  // checked before any callback can send them.
  if (!planned.IsNull() && !config.IsNull()) {
    Diagnostics checked = ValidateObject(schema, config);
    if (HasErrors(checked)) {
      StateResult refused;
      refused.state = prior;
      refused.diags = std::move(checked);
      return refused;
    }
  }
  StateResult result =
      ApplyPlanned(*type.def, schema, prior, WithWriteOnly(schema, planned, config), meta);
  result.state = StripWriteOnly(schema, std::move(result.state));
  return result;
}

StateResult Read(const Resource& resource, const Value& state, const Meta& meta) {
  const SchemaMap schema = EffectiveSchema(resource);
  return Read(TypedResource{&resource, &schema}, state, meta);
}

StateResult Read(const TypedResource& type, const Value& state, const Meta& meta) {
  const Resource& resource = *type.def;
  StateResult result;
  if (state.IsNull()) return result;
  if (!resource.read) {
    result.state = state;
    return result;
  }
  // No plan: the handle reads the stored state, as it would the same
  // state given again as the planned one, with one copy fewer.
  ResourceData d(resource, *type.schema, state, Value::Null());
  nv::Error read;
  {
    CallbackLog log(resource, d);
    read = resource.read(d, meta);
  }
  if (nv::Error err = std::move(read); !err.ok()) {
    result.state = state;
    result.diags.push_back(FromCallbackError(resource, d, err));
    return result;
  }
  // null when the read cleared the identifier
  result.state = StripWriteOnly(d.schema(), d.State());
  return result;
}

StateResult Import(const Resource& resource, const std::string& type_name, const std::string& id) {
  const SchemaMap schema = EffectiveSchema(resource);
  return Import(TypedResource{&resource, &schema}, type_name, id);
}

StateResult Import(const TypedResource& type, const std::string& type_name, const std::string& id) {
  const Resource& resource = *type.def;
  StateResult result;
  if (!resource.importable) {
    result.diags.push_back(
        ErrorDiagnostic(fmt::format("resource {} doesn't support import", type_name)));
    return result;
  }
  if (id.empty()) {
    result.diags.push_back(ErrorDiagnostic("import needs the identifier of an existing object"));
    return result;
  }
  if (resource.validate_id) {
    ValidationResult checked = resource.validate_id(Value::String(id), "id");
    for (std::string& e : checked.errors) {
      result.diags.push_back(ErrorDiagnostic(fmt::format("import of {}: {}", type_name, e)));
    }
    if (!checked.errors.empty()) return result;
  }
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : *type.schema) fields[name] = Value::Null();
  fields[std::string(kIdKey)] = Value::String(id);
  result.state = Value::Object(std::move(fields));
  return result;
}

StateResult ReadDataSource(const Resource& data_source, const Value& config, const Meta& meta) {
  const SchemaMap schema = EffectiveSchema(data_source);
  return ReadDataSource(TypedResource{&data_source, &schema}, config, meta);
}

StateResult ReadDataSource(const TypedResource& type, const Value& config, const Meta& meta) {
  const Resource& data_source = *type.def;
  const SchemaMap& schema = *type.schema;
  StateResult result;
  ResourceData d(data_source, schema, Value::Null(), ApplyDefaults(schema, config));
  if (data_source.read) {
    CallbackLog log(data_source, d);
    if (nv::Error err = data_source.read(d, meta); !err.ok()) {
      result.diags.push_back(FromError(err));
      return result;
    }
  }
  result.state = d.Snapshot();
  return result;
}

StateResult UpgradeState(const Resource& resource, const RawState& raw) {
  const SchemaMap schema = EffectiveSchema(resource);
  return UpgradeState(TypedResource{&resource, &schema}, raw);
}

StateResult UpgradeState(const TypedResource& type, const RawState& raw) {
  StateResult result;
  const SchemaMap& schema = *type.schema;
  Value generic;
  if (raw.json && !raw.json->empty()) {
    if (nv::Error err = GenericFromJson(*raw.json, &generic); !err.ok()) {
      result.diags.push_back(ErrorDiagnostic("cannot read the stored state: " + err.message()));
      return result;
    }
  } else if (!raw.flatmap.empty()) {
    if (nv::Error err = Unflatten(schema, raw.flatmap, &generic); !err.ok()) {
      result.diags.push_back(ErrorDiagnostic("cannot read the stored state: " + err.message()));
      return result;
    }
  } else {
    return result;  // nothing stored
  }
  Value state;
  if (nv::Error err = ConformObject(schema, generic, {.drop_unknown_attributes = true}, &state);
      !err.ok()) {
    result.diags.push_back(ErrorDiagnostic("cannot read the stored state: " + err.message()));
    return result;
  }
  result.state = StripWriteOnly(schema, std::move(state));
  return result;
}

}  // namespace nv::schema
