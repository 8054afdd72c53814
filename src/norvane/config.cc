#include "norvane/config.h"

#include "nvclient/http.h"
#include "nvclient/server.h"
#include "util/log.h"

namespace norvane {

nv::Error Config::Client(std::shared_ptr<const nvclient::Client>* out, std::stop_token stop) const {
  nvclient::Config cfg;
  cfg.stop = std::move(stop);
  cfg.APIUrl = APIUrl;
  cfg.UserUUID = UserUUID;
  cfg.APIToken = APIToken;
  cfg.HTTPClient = nvclient::HttpClient::Default();
  *out = nvclient::NewClient(std::move(cfg));
  nv::Log("[INFO] norvane client configured");

  std::vector<nvclient::Server> servers;  // only the probe's outcome matters
  return (*out)->GetServerList(&servers);
}

nv::Error providerConfigure(schema::ResourceData& d, schema::Meta* meta) {
  Config config;
  config.UserUUID = d.GetString("uuid");
  config.APIToken = d.GetString("token");
  config.APIUrl = d.GetString("api_url");

  std::shared_ptr<const nvclient::Client> client;
  nv::Error err = config.Client(&client, d.StopToken());
  if (!err.ok()) return err;
  *meta = client;
  return {};
}

}  // namespace norvane
