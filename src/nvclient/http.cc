#include "nvclient/http.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "util/version.h"

namespace nv::nvclient {
namespace {

// Move-only owners of libcurl's handles.
template <typename T, void (*Free)(T*)>
class CurlHandle {
 public:
  CurlHandle() = default;
  explicit CurlHandle(T* p) : p_(p) {}
  CurlHandle(CurlHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CurlHandle& operator=(CurlHandle&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() { reset(); }
  T* get() const { return p_; }
  void reset() {
    if (p_) Free(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

void FreeEasy(CURL* h) { curl_easy_cleanup(h); }
void FreeShare(CURLSH* h) { curl_share_cleanup(h); }
void FreeSlist(curl_slist* l) { curl_slist_free_all(l); }
void FreeUrl(CURLU* u) { curl_url_cleanup(u); }

using EasyHandle = CurlHandle<CURL, FreeEasy>;
using ShareHandle = CurlHandle<CURLSH, FreeShare>;
using UrlHandle = CurlHandle<CURLU, FreeUrl>;

class HeaderList {
 public:
  HeaderList() = default;
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (!next) return false;
    if (!list_.get()) list_ = CurlHandle<curl_slist, FreeSlist>(next);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  CurlHandle<curl_slist, FreeSlist> list_;
};

// curl_global_init is not thread-safe; every client goes through here once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransportMessage {
  CURLcode code;
  const char* text;
};

// One place turns libcurl's codes into what a user reads.
constexpr TransportMessage kTransportMessages[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "unsupported protocol scheme"},
    {CURLE_URL_MALFORMAT, "malformed URL"},
    {CURLE_COULDNT_RESOLVE_PROXY, "could not resolve proxy"},
    {CURLE_COULDNT_RESOLVE_HOST, "no such host"},
    {CURLE_COULDNT_CONNECT, "connection refused"},
    {CURLE_WEIRD_SERVER_REPLY, "malformed HTTP response"},
    {CURLE_HTTP2, "HTTP/2 framing error"},
    {CURLE_WRITE_ERROR, "failed to store the response"},
    {CURLE_OUT_OF_MEMORY, "out of memory"},
    {CURLE_OPERATION_TIMEDOUT, "timeout (connection not made in time, or transfer stalled)"},
    {CURLE_SSL_CONNECT_ERROR, "TLS handshake failed"},
    {CURLE_GOT_NOTHING, "server closed the connection without a response (EOF)"},
    {CURLE_SEND_ERROR, "failed sending data to the peer"},
    {CURLE_RECV_ERROR, "failure when receiving data from the peer"},
    {CURLE_SSL_CERTPROBLEM, "problem with the local client certificate"},
    {CURLE_SSL_CIPHER, "could not use the TLS cipher"},
    {CURLE_PEER_FAILED_VERIFICATION, "x509: certificate not trusted or name mismatch"},
    {CURLE_SSL_CACERT_BADFILE, "could not load the CA certificates"},
    {CURLE_PARTIAL_FILE, "unexpected EOF: response shorter than announced"},
    {CURLE_BAD_CONTENT_ENCODING, "unknown content encoding"},
};

std::string TransportText(CURLcode code, const char* detail) {
  std::string text;
  for (const auto& m : kTransportMessages) {
    if (m.code == code) text = m.text;
  }
  if (text.empty()) text = curl_easy_strerror(code);
  if (detail && *detail) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

// The answer's body as it arrives, refused once it outgrows its bound.
struct BodySink {
  std::string text;
  uint64_t limit = 0;  // 0: none
  bool over = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->limit > 0 && sink->text.size() + n > sink->limit) {
    sink->over = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->text.append(data, n);
  return n;
}

// "64 MiB", "512 KiB", "100 bytes".
std::string FormatBytes(uint64_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// Requests that change nothing, or the same thing however often they come.
bool IsIdempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "DELETE";
}

// The progress check of a transfer that a stop may cut short.
struct StopCheck {
  const std::stop_token* stop = nullptr;
  std::chrono::milliseconds grace{0};
  std::chrono::steady_clock::time_point seen{};  // when the stop was first noticed
  bool aborted = false;
};

int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* check = static_cast<StopCheck*>(user);
  if (!check->stop->stop_requested()) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (check->seen == std::chrono::steady_clock::time_point{}) check->seen = now;
  if (now - check->seen < check->grace) return 0;
  check->aborted = true;
  return 1;  // CURLE_ABORTED_BY_CALLBACK
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string FormatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  std::string out;
  if (ms < 0) {
    out = "-";
    ms = -ms;
  }
  const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, millis = ms % 60000;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(millis / 1000);
  if (millis % 1000 != 0) {
    std::string frac = std::to_string(1000 + millis % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

// The DNS answers and TLS sessions that all requests of one client share,
// with the locks libcurl asks for around each kind of shared data. Live
// connections are not put here: libcurl does not support one connection
// cache used by concurrent threads (a connection could be handed to two
// transfers at once), so connections travel with their transfer (Pool).
struct HttpClient::Share {
  ShareHandle handle;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

// Idle transfers. libcurl keeps a transfer's connections alive in the
// transfer itself between uses, so handing a whole transfer from one request
// to the next reuses its connection; a transfer is only ever used by the one
// request that holds it. Last in, first out: the most recent connection is
// the likeliest to be still open.
struct HttpClient::Pool {
  std::mutex mu;
  std::vector<EasyHandle> idle;
  size_t max_idle = 0;

  EasyHandle Take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }
  // Clears the request's options (its buffers die with the request) but keeps
  // the live connection, then holds the transfer for the next request.
  void Give(EasyHandle h) {
    if (!h.get()) return;
    curl_easy_reset(h.get());
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < max_idle) idle.push_back(std::move(h));
  }
};

bool HttpOptions::TlsUsesSystemStore() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("Schannel");
}

HttpOptions HttpOptions::FromEnvironment(const std::vector<std::string>& ca_bundles) {
  HttpOptions o;
  const bool system_store = TlsUsesSystemStore();
  o.ca_file = GetEnv("CURL_CA_BUNDLE");
  if (o.ca_file.empty()) o.ca_file = GetEnv("SSL_CERT_FILE");
  // Schannel takes no directory of certificates (libcurl refuses the option
  // there), and has the system's store when no file is named.
  if (!system_store) o.ca_path = GetEnv("SSL_CERT_DIR");
  if (o.ca_file.empty() && o.ca_path.empty() && !system_store) {
    o.ca_file = FirstReadableFile(ca_bundles);
    if (o.ca_file.empty()) {
      std::string tried;
      for (const auto& path : ca_bundles) tried += (tried.empty() ? "" : ", ") + path;
      o.ca_missing =
          "no CA certificates found to verify the server: set SSL_CERT_FILE to a PEM bundle, "
          "or install the system's CA certificates (looked for " +
          tried + ")";
    }
  }
  std::string hosts = GetEnv("no_proxy");
  if (hosts.empty()) hosts = GetEnv("NO_PROXY");
  if (hosts != "*") {
    o.no_proxy = hosts.empty() ? "" : hosts + ",";
    o.no_proxy += "localhost,127.0.0.1,::1";
  } else {
    o.no_proxy = hosts;
  }
  return o;
}

const std::vector<std::string>& HttpOptions::SystemCaBundles() {
  static const std::vector<std::string> paths = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // RHEL, Fedora, CentOS
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, Fedora (the source)
      "/etc/ssl/ca-bundle.pem",                             // SUSE
      "/var/lib/ca-certificates/ca-bundle.pem",             // SUSE (the source)
      "/etc/ssl/cert.pem",                                  // Alpine, macOS-like layouts
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
  };
  return paths;
}

std::string HttpOptions::FirstReadableFile(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    if (std::ifstream(path).good()) return path;
  }
  return {};
}

HttpClient::HttpClient(HttpOptions options)
    : options_(std::move(options)),
      share_(std::make_unique<Share>()),
      pool_(std::make_unique<Pool>()) {
  GlobalInit();
  pool_->max_idle = static_cast<size_t>(std::max(0L, options_.max_idle_connections));
  if (options_.user_agent.empty()) {
    options_.user_agent = std::string(nv::kProviderName) + "/" + nv::kProviderVersion;
  }
  share_->handle = ShareHandle(curl_share_init());
  CURLSH* sh = share_->handle.get();
  if (!sh) return;  // Send() then works without a shared cache
  bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Share::Lock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_USERDATA, share_.get()) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  // A cache without its locks would not be safe across threads: go without.
  if (!ok) share_->handle.reset();
}

HttpClient::~HttpClient() {
  // The idle transfers are attached to the share, which cannot be freed
  // while any transfer still uses it.
  pool_.reset();
  share_.reset();
}

std::string HttpClient::RedactUrl(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start) return std::string(url);
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon >= at || colon + 1 == at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "********" + std::string(url.substr(at));
}

nv::Error HttpClient::ValidateUrl(std::string_view url, std::string_view as_written) {
  GlobalInit();
  const std::string shown = RedactUrl(as_written.empty() ? url : as_written);
  UrlHandle u(curl_url());
  if (!u.get()) return nv::Error::Failure("parse \"" + shown + "\": out of memory");
  std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    return nv::Error::Failure("parse \"" + shown + "\": " + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = rc == CURLUE_OK && scheme ? scheme : "";
  curl_free(scheme);
  if (s != "http" && s != "https") {
    return nv::Error::Failure("unsupported protocol scheme \"" + s + "\" in \"" + shown + "\"");
  }
  return {};
}

bool HttpClient::IsCleartextToRemote(std::string_view url) {
  GlobalInit();
  UrlHandle u(curl_url());
  std::string text(url);
  if (!u.get() ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return false;
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  std::string host = part(CURLUPART_HOST);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http") return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return false;
    return !(IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return true;
}

namespace {

// Sets options on one transfer and keeps the first failure, so that a
// refused option (an unsupported protocol list, a lack of memory) is reported
// instead of silently giving a transfer with other settings.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* h) : h_(h) {}
  template <typename V>
  void Set(CURLoption option, V value) {
    CURLcode rc = curl_easy_setopt(h_, option, value);
    if (rc != CURLE_OK && first_error_ == CURLE_OK) first_error_ = rc;
  }
  CURLcode first_error() const { return first_error_; }

 private:
  CURL* h_;
  CURLcode first_error_ = CURLE_OK;
};

// What every transfer of a client shares: cache, time limits, TLS, identity.
void SetTransportOptions(OptionSetter& set, const HttpOptions& o, CURLSH* share) {
  set.Set(CURLOPT_PATH_AS_IS, 1L);
  set.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  set.Set(CURLOPT_NOSIGNAL, 1L);
  if (share) set.Set(CURLOPT_SHARE, share);
  set.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  set.Set(CURLOPT_LOW_SPEED_LIMIT, o.low_speed_bytes);
  set.Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
  set.Set(CURLOPT_USERAGENT, o.user_agent.c_str());
  set.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  set.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) set.Set(CURLOPT_CAINFO, o.ca_file.c_str());
  if (!o.ca_path.empty()) set.Set(CURLOPT_CAPATH, o.ca_path.c_str());
  if (!o.no_proxy.empty()) set.Set(CURLOPT_NOPROXY, o.no_proxy.c_str());
}

// The method and the body, sent with its exact length; no body, no length.
void SetMethodAndBody(OptionSetter& set, const HttpRequest& r) {
  if (r.method == "GET" && r.body.empty()) {
    set.Set(CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!r.body.empty() || r.method == "POST") {
    set.Set(CURLOPT_POSTFIELDS, r.body.data());
    set.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  set.Set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

}  // namespace

nv::Error HttpClient::Send(const HttpRequest& request, HttpResponse* out) const {
  auto fail = [&](const std::string& why) {
    return nv::Error::Failure(request.method + " \"" + RedactUrl(request.url) + "\": " + why);
  };
  if (nv::Error e = ValidateUrl(request.url); !e.ok()) return e;
  if (!options_.ca_missing.empty() && options_.ca_file.empty() && options_.ca_path.empty() &&
      request.url.size() >= 6 && curl_strnequal(request.url.c_str(), "https:", 6)) {
    return fail(options_.ca_missing);
  }
  // Back to the pool on every way out, its options cleared.
  struct Lease {
    Pool* pool;
    EasyHandle easy;
    ~Lease() { pool->Give(std::move(easy)); }
  } lease{pool_.get(), pool_->Take()};
  CURL* h = lease.easy.get();
  if (!h) return fail("could not create a transfer");

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value add headers of its own, and libcurl
    // takes the line as C text, so a NUL would silently cut the value short:
    // refuse every control byte but the tab, as HTTP does. The value itself
    // may be a secret, so only the name is told.
    if (value.find_first_of("\r\n") != std::string::npos) {
      return fail("header " + name + " holds a line break");
    }
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return fail("header " + name + " holds a control character");
      }
    }
    // libcurl drops a "Name:" line with nothing after it; "Name;" is its way
    // of sending a header whose value is empty, so an empty token still
    // reaches the API (and is refused there) instead of vanishing.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!headers.Append(line)) return fail("out of memory");
  }
  // libcurl would otherwise hold larger bodies back for a 100-continue.
  if (!headers.Append("Expect:")) return fail("out of memory");

  BodySink body;
  body.limit = request.max_answer_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  OptionSetter set(h);
  set.Set(CURLOPT_ERRORBUFFER, errbuf);
  set.Set(CURLOPT_URL, request.url.c_str());
  SetTransportOptions(set, options_, share_->handle.get());
  set.Set(CURLOPT_HTTPHEADER, headers.get());
  set.Set(CURLOPT_WRITEFUNCTION, &AppendBody);
  set.Set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
  if (request.timeout.count() > 0) {
    set.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.max_answer_bytes > 0) {
    // Refused at once when the answer announces its size.
    set.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_bytes));
  }
  // A fresh connection is never resent by libcurl (it resends only on a
  // reused one that turns out dead), so such a request reaches the API once.
  // It is closed afterwards, so connections do not pile up in the transfer.
  if (!IsIdempotent(request.method)) {
    set.Set(CURLOPT_FRESH_CONNECT, 1L);
    set.Set(CURLOPT_FORBID_REUSE, 1L);
  }
  SetMethodAndBody(set, request);
  StopCheck stop_check{&request.stop, request.method == "POST" ? options_.post_stop_grace
                                                               : std::chrono::milliseconds(0)};
  if (request.stop.stop_possible()) {
    set.Set(CURLOPT_NOPROGRESS, 0L);
    set.Set(CURLOPT_XFERINFOFUNCTION, &CheckStop);
    set.Set(CURLOPT_XFERINFODATA, static_cast<void*>(&stop_check));
  }
  if (set.first_error() != CURLE_OK) return fail(TransportText(set.first_error(), nullptr));

  CURLcode rc = curl_easy_perform(h);
  long connects = 0;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    connections_opened_.fetch_add(connects);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop_check.aborted) {
    // What the API made of a request cut off mid-way is not known.
    return nv::Error::Interrupted(
        request.method + " \"" + RedactUrl(request.url) +
        "\": interrupted: the provider was asked to stop" +
        (request.method == "GET" ? "" : "; the request may have taken effect on the platform"));
  }
  if (rc != CURLE_OK) {
    std::string why;
    double total = 0;
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &total);
    if (body.over || rc == CURLE_FILESIZE_EXCEEDED) {
      why = "the answer is larger than " + FormatBytes(request.max_answer_bytes) +
            ", the most one answer may hold";
    } else if (rc == CURLE_OPERATION_TIMEDOUT && request.timeout.count() > 0 &&
               total * 1000 + 50 >= static_cast<double>(request.timeout.count())) {
      why = "no complete answer within " + FormatDuration(request.timeout) +
            " (the provider's request_timeout)";
    } else {
      why = TransportText(rc, errbuf);
    }
    // Once a byte of the request has left, the API may have acted on it.
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    if (rc == CURLE_COULDNT_CONNECT && sent == 0) {
      out->failure = TransportFailure::kRefused;
    } else if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) {
      out->failure = TransportFailure::kReset;
    }
    if (sent > 0 && !IsIdempotent(request.method)) {
      return nv::Error::OutcomeUnknown(
          request.method + " \"" + RedactUrl(request.url) + "\": " + why +
          "; the request was sent, so the API may have carried it out");
    }
    return fail(why);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    out->content_type = type;
  }
  curl_header* retry_after = nullptr;
  if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK &&
      retry_after != nullptr && retry_after->value != nullptr) {
    out->retry_after = retry_after->value;
  }
  curl_header* date = nullptr;
  if (curl_easy_header(h, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date != nullptr &&
      date->value != nullptr) {
    out->date = date->value;
  }
  out->status = static_cast<int>(status);
  out->body = std::move(body.text);
  return {};
}

}  // namespace nv::nvclient
