#include "nvclient/request.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "nvclient/client.h"
#include "nvclient/json_records.h"
#include "util/log.h"

namespace nvclient {

std::string RequestError::Error() const {
  return fmt::format("[Error] statuscode {} returned: {}", StatusCode,
                     ErrorMessage.empty() ? "no error message received from server" : ErrorMessage);
}

std::string FindDotSegment(std::string_view uri) {
  size_t start = 0;
  while (start <= uri.size()) {
    size_t end = uri.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = uri.size();
    std::string_view segment = uri.substr(start, end - start);
    std::string read;
    for (size_t i = 0; i < segment.size(); ++i) {
      if (segment.substr(i, 3) == "%2E" || segment.substr(i, 3) == "%2e") {
        read.push_back('.');
        i += 2;
      } else {
        read.push_back(segment[i]);
      }
    }
    if (read == "." || read == "..") return read;
    if (end == uri.size() || uri[end] != '/') break;
    start = end + 1;
  }
  return {};
}

nv::Error ToError(const RequestError& e) {
  return nv::Error::Request(e.StatusCode, e.StatusMessage, e.ErrorMessage, e.Error());
}

std::string EscapePathSegment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

namespace {

// The body as a log line may show it. The request side only ever carries a
// template's password and the answers a console token, but an API that
// echoed a password back (or a future record) must not put either into the
// log, so both lines mask both.
std::string MaskSecrets(std::string_view body) {
  static constexpr std::string_view kSecrets[] = {"password", "console_token"};
  return MaskJsonMembers(body, kSecrets);
}

}  // namespace

nv::Error Request::Execute(const Client& client, const BodyDecoder& out) const {
  const Config& cfg = client.config();
  const std::string url = cfg.APIUrl + uri;
  // A password in the base URL's user part is a secret like the token.
  nv::Logf("[DEBUG] {} request sent to URL: {}", method, HttpClient::RedactUrl(url));

  if (nv::Error e = HttpClient::ValidateUrl(url); !e.ok()) return e;
  // RFC 3986 makes %2E the same as ".", so no escape keeps "." or ".." from
  // turning .../servers/<id> into .../servers or its parent on the way.
  if (std::string dots = FindDotSegment(uri); !dots.empty()) {
    return nv::Error::Failure(fmt::format(
        "{} \"{}\": the path segment \"{}\" would name another resource; an object's id "
        "cannot be \".\" or \"..\"",
        method, HttpClient::RedactUrl(url), dots));
  }
  HttpRequest http;
  http.method = method;
  http.url = url;
  http.headers = {{"X-Auth-UserId", cfg.UserUUID},
                  {"X-Auth-Token", cfg.APIToken},
                  {"Content-Type", "application/json"}};
  if (body) http.body = *body;

  if (body) {
    nv::Log("[DEBUG] Request body: {" + MaskSecrets(*body) + "}");
  } else {
    nv::Log("[DEBUG] Request body: {}");
  }

  std::shared_ptr<HttpClient> transport = cfg.HTTPClient ? cfg.HTTPClient : HttpClient::Default();
  HttpResponse response;
  if (nv::Error e = transport->Send(http, &response); !e.ok()) return e;
  nv::Logf("[DEBUG] Status code returned: {}", response.status);

  if (response.status >= 300) {
    RequestError refused;
    json::DecodeText(response.body, &refused);
    refused.StatusCode = response.status;
    return ToError(refused);
  }
  if (out) {
    nlohmann::json parsed = json::Parse(response.body);
    if (!parsed.is_discarded()) out(parsed);
  }
  nv::Log("[DEBUG] Response body: " + MaskSecrets(response.body));
  return {};
}

nv::Error Client::WaitForRequestCompletion(std::string_view request_uuid) const {
  using Clock = std::chrono::steady_clock;
  const Request poll{"/requests/" + EscapePathSegment(request_uuid), "GET", std::nullopt};
  const auto deadline = Clock::now() + cfg_.timings.request_deadline;
  while (Clock::now() <= deadline) {
    std::this_thread::sleep_for(cfg_.timings.poll_interval);
    RequestStatus status;
    // A failed poll is no verdict on the request; only the deadline ends the wait.
    (void)poll.Execute(*this, [&](const nlohmann::json& j) { json::DecodeValue(j, &status); });
    auto it = status.find(std::string(request_uuid));
    if (it != status.end() && it->second.Status == "done") {
      nv::Log("Done with creating");
      return {};
    }
  }
  return nv::Error::Failure(
      fmt::format("Timeout reached when waiting for request {} to complete", request_uuid));
}

nv::Error Client::WaitForServerPowerStatus(std::string_view server_uuid, bool power) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + cfg_.timings.power_deadline;
  while (Clock::now() <= deadline) {
    std::this_thread::sleep_for(cfg_.timings.poll_interval);
    Server server;
    if (nv::Error e = GetServer(server_uuid, &server); !e.ok()) return e;
    if (server.Properties.Power == power) {
      nv::Logf("The power status of the server with id {} has changed to {}", server_uuid,
               power ? "true" : "false");
      return {};
    }
  }
  return nv::Error::Failure(
      fmt::format("Timeout reached when trying to shut down system with id {}", server_uuid));
}

}  // namespace nvclient
