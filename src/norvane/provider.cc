#include "norvane/provider.h"

#include <optional>
#include <string>

#include "norvane/attribute.h"
#include "norvane/config.h"
#include "norvane/registry.h"

namespace norvane {
namespace {

schema::ValidationResult ValidateRequestTimeout(const schema::Value& value,
                                                std::string_view /*key*/) {
  schema::ValidationResult result;
  std::chrono::milliseconds d{};
  if (nv::Error e = ParseRequestTimeout(value.AsString(), &d); !e.ok()) {
    result.errors.push_back(e.message());
  }
  return result;
}

// Environment defaults are looked up each time the framework needs them, so
// a provider sees the environment of the moment.
schema::SchemaMap ConfigSchema() {
  schema::SchemaMap s;
  s["uuid"] = String()
                  .Required()
                  .DefaultFunc(schema::EnvDefaultFunc("NORVANE_UUID", std::nullopt))
                  .Description("User-UUID for the norvane API.");
  s["token"] = String()
                   .Required()
                   .Sensitive()
                   .DefaultFunc(schema::EnvDefaultFunc("NORVANE_TOKEN", std::nullopt))
                   .Description("API-token for the norvane API.");
  s["api_url"] = String()
                     .Required()
                     .DefaultFunc(schema::EnvDefaultFunc(
                         "NORVANE_URL", schema::Value::String(std::string(kDefaultApiUrl))))
                     .Description("the url for the norvane API.");
  s["request_timeout"] =
      String()
          .Optional()
          .DefaultFunc(
              schema::EnvDefaultFunc("NORVANE_REQUEST_TIMEOUT", schema::Value::String("5m")))
          .Validate(ValidateRequestTimeout)
          .Description(
              "How long one API request may take as a whole (connecting, sending and the "
              "complete answer), as a duration such as \"90s\" or \"5m\". A request that takes "
              "longer fails with an error naming it.");
  return s;
}

}  // namespace

schema::Provider Provider() {
  schema::Provider p;
  p.schema = ConfigSchema();

  const Builders& builders = RegisteredBuilders();
  for (const auto& [name, build] : builders.data_sources) p.data_sources[name] = build();
  for (const auto& [name, build] : builders.resources) p.resources[name] = build();

  // Errors of the callbacks then say which object they are about.
  for (auto& [name, r] : p.resources) r.type_name = name;

  for (const auto& [name, build] : builders.ephemeral_resources) {
    p.ephemeral_resources[name] = build();
  }

  p.configure = providerConfigure;
  return p;
}

}  // namespace norvane
