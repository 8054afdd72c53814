// The provider's configuration record and the construction of the one API
// client of a provider instance. Config is a plain value; Client() and
// providerConfigure may run concurrently for different provider instances.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace norvane {

struct Config {
  std::string UserUUID;
  std::string APIToken;
  std::string APIUrl;

  // Builds the client over the process-wide HTTP client, logs
  // "[INFO] norvane client configured" and probes the credentials with one
  // GET of the server list. *out is set in every case; the error is the
  // probe's (empty when the credentials work). The client's waits and
  // requests end early once `stop` is requested.
  nv::Error Client(std::shared_ptr<const nvclient::Client>* out, std::stop_token stop = {}) const;
};

// The configure callback: fills a Config from `uuid`, `token` and `api_url`
// unchanged and stores the client in *meta as a
// std::shared_ptr<const nvclient::Client>. The client is stored only when
// the probe succeeds. The client stops with the handle's StopToken().
nv::Error providerConfigure(schema::ResourceData& d, schema::Meta* meta);

}  // namespace norvane
