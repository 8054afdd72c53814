#include "norvane/provider.h"

#include <optional>
#include <string>

#include "norvane/attribute.h"
#include "norvane/config.h"
#include "norvane/resources.h"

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

  p.data_sources["norvane_storage"] = dataSourceNorvaneStorage();
  p.data_sources["norvane_network"] = dataSourceNorvaneNetwork();
  p.data_sources["norvane_ipv4"] = dataSourceNorvaneIp();
  p.data_sources["norvane_ipv6"] = dataSourceNorvaneIp();
  p.data_sources["norvane_sshkey"] = dataSourceNorvaneSshkey();
  p.data_sources["norvane_template"] = dataSourceNorvaneTemplate();

  p.resources["norvane_server"] = resourceNorvaneServer();
  p.resources["norvane_storage"] = resourceNorvaneStorage();
  p.resources["norvane_network"] = resourceNorvaneNetwork();
  p.resources["norvane_ipv4"] = resourceNorvaneIpv4();
  p.resources["norvane_ipv6"] = resourceNorvaneIpv6();
  p.resources["norvane_sshkey"] = resourceNorvaneSshkey();

  // Errors of the callbacks then say which object they are about.
  for (auto& [name, r] : p.resources) r.type_name = name;

  p.ephemeral_resources["norvane_server_console"] = ephemeralNorvaneServerConsole();

  p.configure = providerConfigure;
  return p;
}

}  // namespace norvane
