#include "nvclient/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "nvclient/client.h"
#include "nvclient/json_records.h"
#include "nvclient/mask.h"
#include "nvclient/path.h"
#include "nvclient/retry.h"
#include "util/log.h"
#include "util/stop.h"

namespace nv::nvclient {

namespace {

// An answer of a gateway that may have passed the request on before it
// gave up waiting, or a connection that broke once the request was out.
bool OutcomeOpen(const AttemptOutcome& outcome, const nv::Error& failed) {
  if (outcome.interrupted) return false;
  if (outcome.status == 502 || outcome.status == 503 || outcome.status == 504) return true;
  return outcome.status == 0 && outcome.failure == TransportFailure::kReset &&
         failed.IsOutcomeUnknown();
}

}  // namespace

nv::Error Request::Exchange(const Client& client, std::string* url_out, HttpResponse* answer,
                            RequestReport* report) const {
  const Config& cfg = client.config();
  std::string& url = *url_out;
  url = cfg.api_url + uri;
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
  // Once stopped, nothing new goes out: the host is waiting for the calls
  // to end, and a request started now could only lengthen that.
  if (cfg.stop.stop_requested()) {
    return nv::InterruptedError(fmt::format("before {} {}", method, HttpClient::RedactUrl(url)));
  }
  HttpRequest http;
  http.stop = cfg.stop;
  http.method = method;
  http.url = url;
  http.headers = {{"X-Auth-UserId", cfg.user_uuid},
                  {"X-Auth-Token", cfg.api_token},
                  {"Content-Type", "application/json"}};
  if (body) http.body = *body;
  http.timeout = cfg.request_timeout;
  http.max_answer_bytes = cfg.max_answer_bytes;

  // The body as sent, less the encoder's closing line break, so that the
  // line shows one JSON document; a request without a body has no line.
  if (body) {
    std::string_view sent = *body;
    while (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r')) sent.remove_suffix(1);
    nv::Log("[DEBUG] Request body: " + MaskSecrets(sent));
  }

  // Both set by the Client's constructor.
  const HttpClient& transport = *cfg.http_client;
  nv::Clock& clock = *cfg.clock;
  HttpResponse& response = *answer;
  for (int attempt = 1;; ++attempt) {
    if (cfg.pacer && !cfg.pacer->Acquire(cfg.stop)) {
      return nv::InterruptedError(fmt::format("before {} {}", method, HttpClient::RedactUrl(url)));
    }
    response = HttpResponse{};
    nv::Error sent = transport.Send(http, &response);
    AttemptOutcome outcome;
    nv::Error failed;
    if (!sent.ok()) {
      outcome.failure = response.failure;
      outcome.interrupted = sent.IsInterrupted();
      if (outcome.interrupted && report) report->cut = true;
      failed = std::move(sent);
    } else {
      nv::Logf("[DEBUG] Status code returned: {}", response.status);
      // Only the API's own answers tell its clock; a gateway's refusal may
      // carry the gateway's.
      if (response.status < 300 && !response.date.empty()) {
        client.NoteApiDate(response.date, std::chrono::steady_clock::now());
      }
      if (response.status < 300) break;
      outcome.status = response.status;
      RequestError refused;
      json::DecodeText(response.body, &refused);
      refused.StatusCode = response.status;
      failed = ToError(refused);
    }
    const bool look_first = unsure && cfg.retry.max_retries > 0 && OutcomeOpen(outcome, failed);
    if (attempt > cfg.retry.max_retries || (!look_first && !IsRetryable(method, outcome))) {
      return attempt > 1 ? WithAttempts(failed, attempt) : failed;
    }
    const std::chrono::milliseconds pause =
        RetryPause(cfg.retry, attempt, clock.Random(), response.retry_after, clock.WallNow());
    const std::string what =
        outcome.status != 0
            ? fmt::format("answered {}", outcome.status)
            : fmt::format("failed ({})", outcome.failure == TransportFailure::kRefused
                                             ? "connection refused"
                                             : "connection reset");
    nv::Logf("[WARN] {} {} {} on attempt {} of {}; trying again in {}", method, uri, what, attempt,
             cfg.retry.max_retries + 1, FormatDuration(pause));
    if (!clock.SleepFor(pause, cfg.stop)) {
      return nv::InterruptedError(fmt::format("while waiting to send {} {} again after: {}", method,
                                              uri, WithAttempts(failed, attempt).message()));
    }
    // The API may have made the object before the answer went wrong: sent
    // again, it would make a second one.
    if (look_first) {
      if (std::optional<nv::Error> verdict = unsure(WithAttempts(failed, attempt))) {
        if (report) report->settled = true;
        return std::move(*verdict);
      }
      nv::Logf("[INFO] {} {}: the API has not made the object of attempt {}; sending it again",
               method, uri, attempt);
    }
  }
  return {};
}

nv::Error Request::Execute(const Client& client, const BodyDecoder& out, const AnswerCheck& check,
                           RequestReport* report) const {
  std::string url;
  HttpResponse response;
  RequestReport local;
  RequestReport& r = report ? *report : local;
  nv::Error e = Exchange(client, &url, &response, &r);
  if (r.settled || !e.ok()) return e;

  if (out || check) {
    nlohmann::json parsed = json::Parse(response.body);
    if (check) {
      if (std::string missing = check(parsed.is_discarded() ? nullptr : &parsed);
          !missing.empty()) {
        return NotTheRecord(client, url, response, missing);
      }
    }
    if (out && !parsed.is_discarded()) out(parsed);
  }
  nv::Log("[DEBUG] Response body: " + MaskSecrets(response.body));
  return {};
}

nv::Error Request::NotTheRecord(const Client& client, std::string_view url,
                                const HttpResponse& response, std::string_view missing) const {
  std::string text = fmt::format(
      "{} \"{}\": the API's answer (status {}) is not the record expected ({}); it was {}", method,
      HttpClient::RedactUrl(url), response.status, missing,
      DescribeAnswer(response.content_type, response.body, client.config().api_token));
  if (method == "GET") return nv::Error::Failure(std::move(text));
  return nv::Error::OutcomeUnknown(text + ", so the API may have carried the request out");
}

nv::Error Request::ExecuteText(const Client& client,
                               const std::function<void(std::string_view body)>& out,
                               const TextCheck& check) const {
  std::string url;
  HttpResponse response;
  if (nv::Error e = Exchange(client, &url, &response); !e.ok()) return e;
  if (out) out(response.body);
  if (check) {
    if (std::string missing = check(response.body); !missing.empty()) {
      return NotTheRecord(client, url, response, missing);
    }
  }
  nv::Log("[DEBUG] Response body: " + MaskSecrets(response.body));
  return {};
}

nv::Error Client::WaitForRequestCompletion(std::string_view request_uuid) const {
  using Clock = std::chrono::steady_clock;
  const Request poll{"/requests/" + EscapePathSegment(request_uuid), "GET", std::nullopt};
  const auto deadline = WaitEnd(cfg_.timings.request_deadline);
  // What the last poll that failed said: a poll that fails is no verdict
  // on the request, but a wait that times out tells why it heard nothing.
  nv::Error last_failed;
  while (Clock::now() <= deadline) {
    if (!nv::SleepFor(cfg_.stop, cfg_.timings.poll_interval)) {
      return nv::InterruptedError(
          fmt::format("while waiting for request {} to complete", request_uuid));
    }
    RequestStatus status;
    nv::Error polled = poll.ExecuteText(
        *this, [&](std::string_view body) { json::DecodeText(body, &status); },
        [&](std::string_view body) -> std::string {
          if (!status.empty()) return "";
          // Only a JSON object can be a status answer; a gateway's page or an
          // empty body says nothing about the request.
          nlohmann::json parsed = json::Parse(body);
          if (parsed.is_object()) return "";
          return fmt::format("no JSON object with the status of request \"{}\"", request_uuid);
        });
    if (polled.IsInterrupted()) {
      return nv::InterruptedError(
          fmt::format("while waiting for request {} to complete", request_uuid));
    }
    const bool answered = polled.ok();
    if (!answered) last_failed = std::move(polled);
    auto it = status.find(std::string(request_uuid));
    if (answered && it != status.end() && it->second.Status == "done") {
      nv::Log("Done with creating");
      return {};
    }
  }
  return nv::Error::Failure(
      fmt::format("Timeout reached when waiting for request {} to complete{}", request_uuid,
                  last_failed.ok() ? "" : "; the last failed poll: " + last_failed.message()));
}

nv::Error Client::WaitForServerPowerStatus(std::string_view server_uuid, Power power) const {
  return WaitForPowerUntil(server_uuid, power, WaitEnd(cfg_.timings.power_deadline));
}

nv::Error Client::WaitForPowerUntil(std::string_view server_uuid, Power power,
                                    std::chrono::steady_clock::time_point deadline) const {
  using Clock = std::chrono::steady_clock;
  // A stop says what it cut short, whether it came during a pause or during
  // one of the reads between them.
  const auto interrupted = [&] {
    return nv::InterruptedError(fmt::format("while waiting for server {} to {}", server_uuid,
                                            power == Power::kOn ? "start" : "shut down"));
  };
  while (Clock::now() <= deadline) {
    if (!nv::SleepFor(cfg_.stop, cfg_.timings.poll_interval)) return interrupted();
    Server server;
    if (nv::Error e = GetServer(server_uuid, &server); !e.ok()) {
      return e.IsInterrupted() ? interrupted() : e;
    }
    if (PowerIf(server.Properties.Power) == power) {
      nv::Logf("The power status of the server with id {} has changed to {}", server_uuid,
               power == Power::kOn ? "true" : "false");
      return {};
    }
  }
  return nv::Error::Failure(fmt::format("Timeout reached when trying to {} system with id {}",
                                        power == Power::kOn ? "start" : "shut down", server_uuid));
}

}  // namespace nv::nvclient
