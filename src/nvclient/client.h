// The norvane API client: its configuration and the handle through which
// every operation runs. A Client never changes after NewClient(), so one
// instance may be shared by any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nvclient/http.h"
#include "nvclient/ip.h"
#include "nvclient/network.h"
#include "nvclient/rate_limit.h"
#include "nvclient/request_error.h"
#include "nvclient/request_status.h"
#include "nvclient/retry.h"
#include "nvclient/server.h"
#include "nvclient/sshkey.h"
#include "nvclient/storage.h"
#include "nvclient/template.h"
#include "util/clock.h"
#include "util/error.h"

namespace nv::nvclient {

// Whether a storage or network linked to a server is its boot device.
enum class BootDevice { kNo, kYes };
inline constexpr BootDevice BootDeviceIf(bool boot) {
  return boot ? BootDevice::kYes : BootDevice::kNo;
}

// A server's power state.
enum class Power { kOff, kOn };
inline constexpr Power PowerIf(bool on) { return on ? Power::kOn : Power::kOff; }

// Timings of the two waits; tests shorten them.
struct WaitTimings {
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds request_deadline{std::chrono::seconds(60)};
  std::chrono::milliseconds power_deadline{std::chrono::seconds(120)};
};

// Bounds of every request: no answer may take longer or be larger.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{std::chrono::minutes(5)};
inline constexpr uint64_t kMaxAnswerBytes = 64u << 20;

// What a Client is made of. Everything here belongs to one provider
// instance: no two instances share an HTTP client, a pacer or a clock they
// can change for each other.
struct Config {
  std::string api_url;    // every request path is appended to it as text
  std::string user_uuid;  // header X-Auth-UserId
  std::string api_token;  // header X-Auth-Token; never logged
  // The connections and user agent of this client and its copies; null: the
  // Client makes one of its own from HttpOptions::FromEnvironment().
  std::shared_ptr<HttpClient> http_client;
  WaitTimings timings;
  // Requested when the host asks the provider to stop: the waits end at
  // once with an interrupted error, no new request is sent, and a request
  // in flight is cut short (see HttpRequest::stop).
  std::stop_token stop;
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
  uint64_t max_answer_bytes = kMaxAnswerBytes;
  // Requests turned away by throttling or an unavailable API are sent again
  // up to retry.max_retries times (see retry.h).
  RetrySettings retry;
  // Every request of the client, each retry and poll included, takes a
  // token first; null: no limit. Shared by the client's copies.
  std::shared_ptr<TokenBucket> pacer;
  // The clock of the retry pauses, and of the delete retries that callers
  // run with this client; null is taken as nv::SystemClock(). Must outlive
  // the client.
  nv::Clock* clock = &nv::SystemClock();
  // The end of the operation that this client serves (Client::WithDeadline);
  // unset, each wait keeps its own limit of `timings`.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class Client {
 public:
  explicit Client(Config cfg);
  const Config& config() const { return cfg_; }

  // A client for one operation that must end by `deadline`: its waits (for
  // a request, for the power, for a taken-over object) end then instead of
  // after their own limits, and it shares everything else, the claims
  // included, with this one. The grace period of an orderly shutdown keeps
  // its own limit within the deadline, so that the forced power-off still
  // has time. A single request stays bounded by request_timeout only.
  Client WithDeadline(std::chrono::steady_clock::time_point deadline) const;

  // A client for the short look-up that a create cut short by a stop makes
  // before it answers: never stopped itself, each request and wait bounded
  // by `bound`, nothing retried; it shares the claims and the API's clock.
  Client ForLookUpAfterStop(std::chrono::milliseconds bound) const;

  // Servers. UUIDs and names are sent as one escaped path segment each.
  nv::Error GetServer(std::string_view uuid, Server* out) const;
  nv::Error GetServerList(std::vector<Server>* out) const;
  // The credential probe: one GET of the server list, whose answer must be
  // a JSON object holding the "servers" object; anything else (an HTML
  // page, an empty body) is an error telling what the API answered.
  nv::Error ProbeCredentials() const;
  // *out is filled even when the wait for the request fails.
  nv::Error CreateServer(const ServerCreateRequest& req, CreateResponse* out) const;
  nv::Error UpdateServer(std::string_view uuid, const ServerUpdateRequest& req) const;
  nv::Error DeleteServer(std::string_view uuid) const;
  nv::Error StartServer(std::string_view uuid) const;
  nv::Error StopServer(std::string_view uuid) const;
  // Orderly shutdown; falls back to StopServer when the power does not go off.
  nv::Error ShutdownServer(std::string_view uuid) const;
  // The same with the guest given `grace` (instead of the power wait) to
  // go down before the forced power-off; never past the deadline.
  nv::Error ShutdownServer(std::string_view uuid, std::chrono::milliseconds grace) const;
  nv::Error LinkStorage(std::string_view server, std::string_view storage, BootDevice boot) const;
  nv::Error UnlinkStorage(std::string_view server, std::string_view storage) const;
  nv::Error LinkNetwork(std::string_view server, std::string_view network, BootDevice boot) const;
  nv::Error UnlinkNetwork(std::string_view server, std::string_view network) const;
  nv::Error LinkIsoimage(std::string_view server, std::string_view iso) const;
  nv::Error UnlinkIsoimage(std::string_view server, std::string_view iso) const;
  nv::Error LinkIp(std::string_view server, std::string_view ip) const;
  nv::Error UnlinkIp(std::string_view server, std::string_view ip) const;

  // Storages and templates.
  nv::Error GetStorage(std::string_view uuid, Storage* out) const;
  nv::Error GetStorageList(std::vector<Storage>* out) const;
  nv::Error CreateStorage(const StorageCreateRequest& req, CreateResponse* out) const;
  nv::Error UpdateStorage(std::string_view uuid, const StorageUpdateRequest& req) const;
  nv::Error DeleteStorage(std::string_view uuid) const;
  nv::Error GetTemplate(std::string_view uuid, Template* out) const;
  nv::Error GetTemplateList(std::vector<Template>* out) const;
  // Exact, case-sensitive match; "Template <name> not found" when none
  // matches, and an error with the count and every match's UUID when several do.
  nv::Error GetTemplateByName(std::string_view name, Template* out) const;

  // Networks.
  nv::Error GetNetwork(std::string_view uuid, Network* out) const;
  nv::Error GetNetworkList(std::vector<Network>* out) const;
  nv::Error CreateNetwork(const NetworkCreateRequest& req, CreateResponse* out) const;
  nv::Error UpdateNetwork(std::string_view uuid, const NetworkUpdateRequest& req) const;
  nv::Error DeleteNetwork(std::string_view uuid) const;
  // "Public Network not found" when the account has none.
  nv::Error GetNetworkPublic(Network* out) const;

  // IP addresses.
  nv::Error GetIp(std::string_view uuid, Ip* out) const;
  nv::Error GetIpList(Ips* out) const;
  nv::Error CreateIp(const IpCreateRequest& req, IpCreateResponse* out) const;
  nv::Error UpdateIp(std::string_view uuid, const IpUpdateRequest& req) const;
  nv::Error DeleteIp(std::string_view uuid) const;
  // The address's family (4 or 6), or 0 on any failure.
  int64_t GetIpVersion(std::string_view uuid) const;

  // SSH keys.
  nv::Error GetSshkey(std::string_view uuid, Sshkey* out) const;
  nv::Error GetSshkeyList(Sshkeys* out) const;
  nv::Error CreateSshkey(const SshkeyCreateRequest& req, CreateResponse* out) const;
  nv::Error UpdateSshkey(std::string_view uuid, const SshkeyUpdateRequest& req) const;
  nv::Error DeleteSshkey(std::string_view uuid) const;

  // Polls "/requests/<uuid>" until its status is exactly "done", or times
  // out; a stop ends it at once with an interrupted error.
  nv::Error WaitForRequestCompletion(std::string_view request_uuid) const;
  // Polls the server until its power equals `power`; a failed read ends it,
  // and so does a stop (interrupted). The timeout names what was awaited:
  // "start" for power on, "shut down" for power off.
  nv::Error WaitForServerPowerStatus(std::string_view server_uuid, Power power) const;

  // The objects that resources of this provider instance hold: every one a
  // create made or took over, and every one a resource read. A create whose
  // outcome is unknown never takes over a claimed object, so two resources
  // of one run never end up with the same object. Thread-safe.
  void Claim(std::string_view uuid) const;
  bool IsClaimed(std::string_view uuid) const;

  // The API's own clock, as the Date headers of its answers tell it, so
  // that times the API stamps (create_time) are compared with its clock and
  // not with this machine's, which may be hours apart. NoteApiDate records
  // the Date of an answer received at `received` (ignored unless it
  // parses); ApiTimeAt gives the earliest time the API's clock can have
  // shown at `t`, by the latest such answer, or nullopt before any.
  // Thread-safe.
  void NoteApiDate(std::string_view date, std::chrono::steady_clock::time_point received) const;
  std::optional<std::chrono::system_clock::time_point> ApiTimeAt(
      std::chrono::steady_clock::time_point t) const;

 private:
  struct Claims;
  struct ApiClock;
  nv::Error SetPower(std::string_view uuid, Power power) const;
  // When a wait of `own` length that starts now must end: at the deadline
  // when there is one, else after `own`.
  std::chrono::steady_clock::time_point WaitEnd(std::chrono::milliseconds own) const;
  nv::Error WaitForPowerUntil(std::string_view server_uuid, Power power,
                              std::chrono::steady_clock::time_point end) const;
  Config cfg_;
  std::shared_ptr<Claims> claims_;
  std::shared_ptr<ApiClock> api_clock_;
};

std::shared_ptr<const Client> NewClient(Config config);

}  // namespace nv::nvclient
