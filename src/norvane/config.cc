#include "norvane/config.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "norvane/provider.h"
#include "nvclient/http.h"
#include "nvclient/server.h"
#include "schema/describe_value.h"
#include "schema/duration.h"
#include "util/clock.h"
#include "util/log.h"

namespace nv::norvane {

nv::Error Config::Client(std::shared_ptr<const nvclient::Client>* out, std::stop_token stop) const {
  nvclient::Config cfg;
  cfg.stop = std::move(stop);
  cfg.api_url = api_url;
  cfg.user_uuid = user_uuid;
  cfg.api_token = api_token;
  // A client of its own: a second provider instance in the same process (each
  // protocol-4 dispense is one) neither shares nor replaces this one's
  // connections.
  cfg.http_client = std::make_shared<nvclient::HttpClient>();
  // The system clock holds nothing an instance could change for another.
  cfg.clock = &nv::SystemClock();
  cfg.request_timeout = request_timeout;
  cfg.retry.max_retries = max_retries;
  cfg.timings.poll_interval = poll_interval;
  // One bucket per provider instance, shared by all its operations. A burst
  // of one keeps the rate over any stretch of time, not only on average.
  if (requests_per_second) {
    cfg.pacer = std::make_shared<nvclient::TokenBucket>(*requests_per_second, 1.0, *cfg.clock);
  }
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
  // The user looks for what they wrote, not for the form it was tidied into.
  if (nv::Error e = nvclient::HttpClient::ValidateUrl(url, raw); !e.ok()) {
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

namespace {

// How a setting's value reads in an error: the number as written, or the
// text in quotes with the environment variable it came from.
std::string Shown(const schema::Value& value, const char* env) {
  if (value.kind() == schema::Value::Kind::kNumber) {
    return value.IsInt() ? fmt::format("{}", value.AsInt()) : fmt::format("{}", value.AsFloat());
  }
  if (value.kind() != schema::Value::Kind::kString) return schema::KindName(value);
  std::string text = fmt::format("\"{}\"", value.AsString());
  // getenv is only racy against setenv, which this program never calls
  // while serving.
  const char* set = std::getenv(env);  // NOLINT(concurrency-mt-unsafe): see above
  if (set != nullptr && value.AsString() == set) text += fmt::format(" (from {})", env);
  return text;
}

// The value as a number: a number as it is, text parsed whole.
std::optional<double> NumberOf(const schema::Value& value) {
  if (value.kind() == schema::Value::Kind::kNumber) return value.AsFloat();
  if (value.kind() != schema::Value::Kind::kString) return std::nullopt;
  const std::string& text = value.AsString();
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

}  // namespace

nv::Error ParseMaxRetries(const schema::Value& value, int* out) {
  std::optional<double> n = NumberOf(value);
  if (!n || !std::isfinite(*n) || *n != std::trunc(*n) || *n < 0 ||
      *n > nvclient::kMaxRetriesLimit) {
    return nv::Error::Failure(fmt::format(
        "max_retries: {} is not a whole number from 0 to {} (0 sends every request once)",
        Shown(value, "NORVANE_MAX_RETRIES"), nvclient::kMaxRetriesLimit));
  }
  *out = static_cast<int>(*n);
  return {};
}

nv::Error ParseRequestsPerSecond(const schema::Value& value, std::optional<double>* out) {
  if (value.IsNull()) return {};
  std::optional<double> n = NumberOf(value);
  if (!n || !std::isfinite(*n) || *n <= 0 || *n > kMaxRequestsPerSecond) {
    return nv::Error::Failure(fmt::format(
        "requests_per_second: {} is not a number above 0 and at most {} (leave it out for no "
        "limit)",
        Shown(value, "NORVANE_REQUESTS_PER_SECOND"), kMaxRequestsPerSecond));
  }
  *out = *n;
  return {};
}

nv::Error ParsePollInterval(std::string_view text, std::chrono::milliseconds* out) {
  std::optional<std::chrono::milliseconds> d = schema::ParseDuration(text);
  if (!d || d->count() <= 0 || *d > kMaxPollInterval) {
    std::string shown = fmt::format("\"{}\"", text);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): as in Shown()
    const char* set = std::getenv("NORVANE_POLL_INTERVAL");
    if (set != nullptr && text == set) shown += " (from NORVANE_POLL_INTERVAL)";
    return nv::Error::Failure(fmt::format(
        "poll_interval: {} is not a duration above zero and at most 1m, such as \"0.5s\" or "
        "\"2s\"",
        shown));
  }
  *out = *d;
  return {};
}

nv::Error providerConfigure(schema::ResourceData& d, schema::Meta* meta) {
  Config config;
  config.user_uuid = d.GetString("uuid");
  config.api_token = d.GetString("token");
  if (nv::Error e = NormalizeApiUrl(d.GetString("api_url"), &config.api_url); !e.ok()) return e;
  if (const std::string timeout = d.GetString("request_timeout"); !timeout.empty()) {
    if (nv::Error e = ParseRequestTimeout(timeout, &config.request_timeout); !e.ok()) return e;
  }
  if (const schema::Value retries = d.Get("max_retries"); !retries.IsNull()) {
    if (nv::Error e = ParseMaxRetries(retries, &config.max_retries); !e.ok()) return e;
  }
  // Left out (or 0, which validation refuses in the configuration): no limit.
  if (auto [rate, set] = d.GetOk("requests_per_second"); set) {
    if (nv::Error e = ParseRequestsPerSecond(rate, &config.requests_per_second); !e.ok()) return e;
  }
  if (const std::string poll = d.GetString("poll_interval"); !poll.empty()) {
    if (nv::Error e = ParsePollInterval(poll, &config.poll_interval); !e.ok()) return e;
  }
  if (nvclient::HttpClient::IsCleartextToRemote(config.api_url)) {
    nv::Logf(
        "[WARN] api_url {} is plain http to another machine: the API token and every "
        "answer travel unencrypted; use https",
        nvclient::HttpClient::RedactUrl(config.api_url));
  }

  std::shared_ptr<const nvclient::Client> client;
  nv::Error err = config.Client(&client, d.StopToken());
  if (!err.ok()) return err;
  *meta = client;
  return {};
}

}  // namespace nv::norvane
