/*
 * Builds the complete definition of the provider: the settings its block accepts, its description,
 * and the type tables filled from the registry. ConfigSchema attaches to each setting an
 * environment lookup and, for four of them, a check that runs the setting's parser. Provider()
 * then calls every registered builder, so it must run after static initialisation, when the tables
 * are complete. Nothing is shared between two results, since each call assembles its own.
 */
#include "norvane/provider.h"

#include <optional>
#include <string>

#include "norvane/config.h"
#include "norvane/registry.h"
#include "schema/attribute_builder.h"

namespace nv::norvane {
namespace {

// The parsed duration is dropped and only the parser's message is kept, so the accepted form and
// range are whatever ParseRequestTimeout accepts. It needs its own function because this parser
// takes the text, where ValidateWith passes the schema::Value itself.
schema::ValidationResult ValidateRequestTimeout(const schema::Value& value,
                                                std::string_view /*key*/) {
  schema::ValidationResult result;
  std::chrono::milliseconds d{};
  if (nv::Error e = ParseRequestTimeout(value.AsString(), &d); !e.ok()) {
    result.errors.push_back(e.message());
  }
  return result;
}

// A validation function from one of the settings' parsers.
template <typename T>
schema::ValidateFunc ValidateWith(nv::Error (*parse)(const schema::Value&, T*)) {
  // T follows from the parser's output parameter, so callers name only the parser. The lambda
  // holds a copy of the function pointer and no reference, and can therefore outlive this call.
  return [parse](const schema::Value& value, std::string_view /*key*/) {
    schema::ValidationResult result;
    T parsed{};
    if (nv::Error e = parse(value, &parsed); !e.ok()) result.errors.push_back(e.message());
    return result;
  };
}

// Like ValidateRequestTimeout, this unwraps the text first and leaves all limits to its parser.
schema::ValidationResult ValidatePollInterval(const schema::Value& value,
                                              std::string_view /*key*/) {
  schema::ValidationResult result;
  std::chrono::milliseconds d{};
  if (nv::Error e = ParsePollInterval(value.AsString(), &d); !e.ok()) {
    result.errors.push_back(e.message());
  }
  return result;
}

// Environment defaults are looked up each time the framework needs them, so
// a provider sees the environment of the moment.
schema::SchemaMap ConfigSchema() {
  schema::SchemaMap s;
  // With std::nullopt there is no fallback: if neither the block nor the variable gives a value,
  // the setting stays unset and the hint tells the user both ways to supply it.
  s["uuid"] = schema::String()
                  .Required()
                  .DefaultFunc(schema::EnvDefaultFunc("NORVANE_UUID", std::nullopt))
                  .UnsetHint(
                      "the API user's UUID is missing: set uuid in the provider \"norvane\" "
                      "block, or the environment variable NORVANE_UUID")
                  .Description("User-UUID for the norvane API.");
  s["token"] = schema::String()
                   .Required()
                   .Sensitive()
                   .DefaultFunc(schema::EnvDefaultFunc("NORVANE_TOKEN", std::nullopt))
                   .UnsetHint(
                       "the API token is missing: set token in the provider \"norvane\" block "
                       "(from a variable marked sensitive), or the environment variable "
                       "NORVANE_TOKEN")
                   .Description("API-token for the norvane API.");
  // Required, yet it may be left out, because the environment lookup falls back to kDefaultApiUrl.
  // That constant is a string_view, hence the explicit std::string.
  s["api_url"] = schema::String()
                     .Required()
                     .DefaultFunc(schema::EnvDefaultFunc(
                         "NORVANE_URL", schema::Value::String(std::string(kDefaultApiUrl))))
                     .Description("the url for the norvane API.");
  // The fallback is text in the same form a user writes, because the setting is a string that is
  // parsed as a duration.
  s["request_timeout"] =
      schema::String()
          .Optional()
          .DefaultFunc(
              schema::EnvDefaultFunc("NORVANE_REQUEST_TIMEOUT", schema::Value::String("5m")))
          .Validate(ValidateRequestTimeout)
          .Description(
              "How long one API request may take as a whole (connecting, sending and the "
              "complete answer), as a duration such as \"90s\" or \"5m\". A request that takes "
              "longer fails with an error naming it.");
  // The number counts repeats, not sends: 3 allows up to four sends of one request, and the
  // default 0 allows one.
  s["max_retries"] =
      schema::Int()
          .Optional()
          .DefaultFunc(schema::EnvDefaultFunc("NORVANE_MAX_RETRIES", schema::Value::Int(0)))
          .Validate(ValidateWith(ParseMaxRetries))
          .Description(
              "How often a request is sent again when the API answers 429 (too many requests), "
              "502, 503 or 504, or the connection is refused or reset, pausing with exponential "
              "backoff or for as long as the answer's Retry-After asks, at most 30 s each. A "
              "create (POST) is sent again only when the API refused it outright: a 429, or a "
              "connection refused before anything was sent. 0 sends every request once.");
  // No fallback value here, so that "no limit" is an unset setting and not a special number.
  s["requests_per_second"] =
      schema::Float()
          .Optional()
          .DefaultFunc(schema::EnvDefaultFunc("NORVANE_REQUESTS_PER_SECOND", std::nullopt))
          .Validate(ValidateWith(ParseRequestsPerSecond))
          .Description(
              "The most API requests a second that this provider sends, all parallel operations "
              "together, retries and status polls included. Leave it out for no limit.");
  // The pause also comes before the first poll. With "0.5s", and leaving out the time the requests
  // take, a create that finishes after 1.2 s is noticed at the third poll, at 1.5 s.
  s["poll_interval"] =
      schema::String()
          .Optional()
          .DefaultFunc(
              schema::EnvDefaultFunc("NORVANE_POLL_INTERVAL", schema::Value::String("0.5s")))
          .Validate(ValidatePollInterval)
          .Description(
              "The pause before each poll of a create's request status and of a server's power "
              "state, the first one included, as a duration such as \"0.5s\" or \"2s\".");
  return s;
}

}  // namespace

schema::Provider Provider() {
  schema::Provider p;
  p.schema = ConfigSchema();
  p.description =
      "The norvane provider manages servers, storages, networks, IPv4 and IPv6 addresses and SSH "
      "keys of the norvane cloud through its REST API, and looks up existing ones.";

  const Builders& builders = RegisteredBuilders();
  // Resources and data sources are separate tables, so one name may stand in both without
  // clashing.
  for (const auto& [name, build] : builders.data_sources) p.data_sources[name] = build();
  for (const auto& [name, build] : builders.resources) p.resources[name] = build();

  // Errors and log lines of the callbacks then say which object they are about.
  for (auto& [name, r] : p.resources) r.type_name = name;
  // The loop variable must be a reference; a copy would take the name and leave the table's entry
  // without it.
  for (auto& [name, d] : p.data_sources) d.type_name = name;

  // These have their own loop because their builders return a schema::EphemeralResource, not a
  // schema::Resource.
  for (const auto& [name, build] : builders.ephemeral_resources) {
    p.ephemeral_resources[name] = build();
  }

  // The callback is only stored here; the settings are not read until it is called.
  p.configure = providerConfigure;
  return p;
}

}  // namespace nv::norvane
