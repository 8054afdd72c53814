// The HTTP layer of the client: one libcurl-based client that keeps a pool of
// idle transfers, each with its live connection, and shares DNS answers and
// TLS sessions between them, so requests of many threads reuse connections.
// There is no process-wide one: each provider instance makes its own, so
// two never share a pool or a user agent. Send() may be called from any
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace nv::nvclient {

struct HttpRequest {
  std::string method;  // "GET", "POST", "PATCH", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty: no body
  // When requested, the transfer is aborted within about a second (libcurl
  // calls the progress check at least that often) and Send fails with an
  // interrupted error. A POST gets HttpOptions::post_stop_grace first.
  std::stop_token stop;
  // Bounds of this one request: the whole exchange, connecting included,
  // and the size of the answer's body. Zero: no bound.
  std::chrono::milliseconds timeout{0};
  uint64_t max_answer_bytes = 0;
};

// How a request without an answer failed, as far as a retry cares.
enum class TransportFailure {
  kNone,     // an answer came (or the failure is none of the below)
  kRefused,  // no connection was made: nothing of the request was sent
  kReset,    // the connection broke while sending or before any answer
};

struct HttpResponse {
  int status = 0;
  std::string content_type;  // the answer's Content-Type, "" when it had none
  std::string retry_after;   // the answer's Retry-After, "" when it had none
  std::string date;          // the answer's Date, "" when it had none
  std::string body;
  // Set when Send fails without an answer.
  TransportFailure failure = TransportFailure::kNone;
};

// "5m0s", "2s", "1.5s", "1h0m0s": a duration as the host's users write it.
std::string FormatDuration(std::chrono::milliseconds d);

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer slower than low_speed_bytes per second for low_speed_time is
  // aborted; there is no limit on a whole request.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{120};
  // How long a POST in flight may go on after a stop before it is cut. A
  // create's answer names the object the platform has just made; cutting it
  // off loses that name, so a prompt answer is still waited for.
  std::chrono::milliseconds post_stop_grace{std::chrono::seconds(5)};
  // Idle transfers (each keeping its connection) held for reuse; beyond
  // this many requests at once, the extra ones close their connection.
  long max_idle_connections = 64;
  std::string user_agent;  // empty: "terraform-provider-norvane/<version>"
  // Trust anchors; empty means the system's default store.
  std::string ca_file;
  std::string ca_path;
  // Hosts reached without a proxy (libcurl's NOPROXY list); empty: libcurl's
  // own reading of no_proxy.
  std::string no_proxy;

  // Set when no trust store was found (FromEnvironment): the error that
  // every https request then fails with, naming the paths looked at.
  std::string ca_missing;

  // Defaults, with ca_file from CURL_CA_BUNDLE or else SSL_CERT_FILE,
  // ca_path from SSL_CERT_DIR, and no_proxy from no_proxy/NO_PROXY plus the
  // loopback names, which are never sent through a proxy. When none of the
  // three names a trust store, ca_file is the first of SystemCaBundles()
  // found (`ca_bundles`, for tests); a TLS library's compiled-in path need
  // not exist on this machine. Where libcurl verifies with the system's own
  // store (Schannel, on Windows) no bundle is looked for and SSL_CERT_DIR
  // does not apply; CURL_CA_BUNDLE and SSL_CERT_FILE still name the file
  // that is trusted instead of the store.
  static HttpOptions FromEnvironment(
      const std::vector<std::string>& ca_bundles = SystemCaBundles());

  // Whether libcurl's TLS verifies against the system's certificate store
  // itself (Schannel), so that no CA bundle file is needed.
  static bool TlsUsesSystemStore();

  // The CA bundle files of the usual Linux systems, in the order looked at:
  // Debian/Ubuntu, RHEL/Fedora, SUSE, Alpine and a few others.
  static const std::vector<std::string>& SystemCaBundles();
  // The first of `candidates` that is a readable regular file; empty if none.
  static std::string FirstReadableFile(const std::vector<std::string>& candidates);
};

class HttpClient final {
 public:
  explicit HttpClient(HttpOptions options = HttpOptions::FromEnvironment());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Checks that `url` parses and names http or https; a failure is the
  // error Send() would give, so callers can refuse before logging a body.
  // The error quotes `as_written` (password masked) when it is given: the
  // value as the user wrote it, before any tidying that made `url`.
  static nv::Error ValidateUrl(std::string_view url, std::string_view as_written = {});

  // Sends one request and reads the whole answer into *out. Returns a
  // transport error (no status) or success whatever the HTTP status. A
  // header value holding a line break or another control byte (the tab
  // aside) is refused before anything is sent.
  // Redirects are not followed: a 3xx answer is returned as it is.
  // A request other than GET, HEAD and DELETE (which change nothing, or the
  // same thing twice) goes out on a connection of its own: libcurl resends
  // a request whose reused connection turns out dead before any answer
  // byte, and a create sent twice makes two objects. When such a request
  // fails after its first byte was sent, the error IsOutcomeUnknown().
  nv::Error Send(const HttpRequest& request, HttpResponse* out) const;

  // True when `url` is plain http:// to a host other than this machine
  // (anything but localhost, 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104), so
  // the token would cross a network in the clear.
  static bool IsCleartextToRemote(std::string_view url);

  // `url` fit for a log line or an error text: the password of any
  // "user:password@" in it replaced by a mask. Works on text that does not
  // parse as well.
  static std::string RedactUrl(std::string_view url);

  // Connections opened so far by all requests of this client.
  int64_t connections_opened() const { return connections_opened_.load(); }

  const HttpOptions& options() const { return options_; }

 private:
  struct Share;
  struct Pool;
  HttpOptions options_;
  std::unique_ptr<Share> share_;
  std::unique_ptr<Pool> pool_;  // its transfers use share_: destroyed first
  mutable std::atomic<int64_t> connections_opened_{0};
};

}  // namespace nv::nvclient
