#include "norvane/config.h"

#include <fmt/format.h>

#include "norvane/provider.h"
#include "nvclient/http.h"
#include "nvclient/server.h"
#include "schema/duration.h"
#include "util/log.h"

namespace norvane {

nv::Error Config::Client(std::shared_ptr<const nvclient::Client>* out, std::stop_token stop) const {
  nvclient::Config cfg;
  cfg.stop = std::move(stop);
  cfg.APIUrl = APIUrl;
  cfg.UserUUID = UserUUID;
  cfg.APIToken = APIToken;
  cfg.HTTPClient = nvclient::HttpClient::Default();
  cfg.request_timeout = RequestTimeout;
  *out = nvclient::NewClient(std::move(cfg));
  nv::Log("[INFO] norvane client configured");
  return (*out)->ProbeCredentials();
}

nv::Error NormalizeApiUrl(std::string_view raw, std::string* out) {
  std::string url(raw);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) {
    return nv::Error::Failure("api_url is empty: set it to the norvane API's base URL (such as \"" +
                              std::string(kDefaultApiUrl) +
                              "\"), or leave it out to use NORVANE_URL or the built-in default");
  }
  if (nv::Error e = nvclient::HttpClient::ValidateUrl(url); !e.ok()) {
    return nv::Error::Failure("api_url: " + e.message());
  }
  *out = std::move(url);
  return {};
}

nv::Error ParseRequestTimeout(std::string_view text, std::chrono::milliseconds* out) {
  std::optional<std::chrono::milliseconds> d = schema::ParseDuration(text);
  if (!d || d->count() <= 0) {
    return nv::Error::Failure(fmt::format(
        "request_timeout: \"{}\" is not a duration above zero, such as \"90s\" or \"5m\"", text));
  }
  *out = *d;
  return {};
}

nv::Error providerConfigure(schema::ResourceData& d, schema::Meta* meta) {
  Config config;
  config.UserUUID = d.GetString("uuid");
  config.APIToken = d.GetString("token");
  if (nv::Error e = NormalizeApiUrl(d.GetString("api_url"), &config.APIUrl); !e.ok()) return e;
  if (const std::string timeout = d.GetString("request_timeout"); !timeout.empty()) {
    if (nv::Error e = ParseRequestTimeout(timeout, &config.RequestTimeout); !e.ok()) return e;
  }
  if (nvclient::HttpClient::IsCleartextToRemote(config.APIUrl)) {
    nv::Logf(
        "[WARN] api_url {} is plain http to another machine: the API token and every "
        "answer travel unencrypted; use https",
        nvclient::HttpClient::RedactUrl(config.APIUrl));
  }

  std::shared_ptr<const nvclient::Client> client;
  nv::Error err = config.Client(&client, d.StopToken());
  if (!err.ok()) return err;
  *meta = client;
  return {};
}

}  // namespace norvane
