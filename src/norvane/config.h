// The provider's configuration record and the construction of the one API
// client of a provider instance. Config is a plain value; Client() and
// providerConfigure may run concurrently for different provider instances.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace nv::norvane {

// Each member is named after the provider setting it holds.
struct Config {
  std::string user_uuid;  // uuid
  std::string api_token;  // token
  std::string api_url;
  // The bound of one whole request.
  std::chrono::milliseconds request_timeout = nvclient::kDefaultRequestTimeout;
  // Retries of throttled or unavailable answers; 0: none.
  int max_retries = 0;
  // The most requests a second of this provider instance; nullopt: no limit.
  std::optional<double> requests_per_second;
  // The pause between request-status and power polls.
  std::chrono::milliseconds poll_interval = nvclient::WaitTimings{}.poll_interval;

  // Builds the client with an HTTP client, a pacer and the system clock of
  // its own provider instance, logs
  // "[INFO] norvane client configured" and probes the credentials with one
  // GET of the server list, whose answer must be the server list. *out is
  // set in every case; the error is the probe's (empty when the credentials
  // work). The client's waits and requests end early once `stop` is
  // requested.
  nv::Error Client(std::shared_ptr<const nvclient::Client>* out, std::stop_token stop = {}) const;
};

// The configure callback: fills a Config from `uuid`, `token`, `api_url`
// (trailing slashes dropped; empty or unusable is an error naming the
// setting; plain http to a host other than this machine is logged as a
// warning, since the token then travels in the clear) and
// `request_timeout`, `max_retries`, `requests_per_second` and
// `poll_interval` (each checked as above), and stores the client in *meta as a
// std::shared_ptr<const nvclient::Client>. The client is stored only when
// the probe succeeds. The client stops with the handle's StopToken().
nv::Error providerConfigure(schema::ResourceData& d, schema::Meta* meta);

// The api_url as the client uses it: trailing "/" dropped. Fails, naming
// the setting, when it is empty or not an http(s) URL.
nv::Error NormalizeApiUrl(std::string_view raw, std::string* out);

// request_timeout as a duration: "90s", "5m", "1h30m"; more than zero.
nv::Error ParseRequestTimeout(std::string_view text, std::chrono::milliseconds* out);

// The settings of retries, pacing and polling, each as the configuration
// holds it (a number) or as its environment variable gives it (text). Fail
// with an error naming the setting, the value and, for text taken from the
// environment, the variable.
// max_retries: a whole number from 0 to nvclient::kMaxRetriesLimit.
nv::Error ParseMaxRetries(const schema::Value& value, int* out);
// requests_per_second: a number above zero, at most kMaxRequestsPerSecond;
// null leaves *out unset (no limit).
nv::Error ParseRequestsPerSecond(const schema::Value& value, std::optional<double>* out);
// poll_interval: a duration above zero, at most kMaxPollInterval.
nv::Error ParsePollInterval(std::string_view text, std::chrono::milliseconds* out);

inline constexpr double kMaxRequestsPerSecond = 10000;
inline constexpr std::chrono::milliseconds kMaxPollInterval{std::chrono::minutes(1)};

}  // namespace nv::norvane
