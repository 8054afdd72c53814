// The request executor of the norvane client: every API call of every
// operation passes through Request::Execute(). Execute() may be called from
// any thread; each call builds its own buffers.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nvclient/request_error.h"
#include "util/error.h"

namespace nv::nvclient {

class Client;
struct HttpResponse;

// Fills a record from a decoded JSON answer; best effort, never fails.
using BodyDecoder = std::function<void(const nlohmann::json& body)>;

// Checks that a success answer holds the record its caller cannot do
// without (a create's UUIDs, the server list of the credential probe). Gets
// the decoded body, nullptr when it is not JSON, and returns "" when the
// record is there, else what is missing ("no request_uuid").
using AnswerCheck = std::function<std::string(const nlohmann::json* body)>;

// The same check for an answer decoded from its text: gets the text, after
// the decoder has seen it, and returns "" or what is missing.
using TextCheck = std::function<std::string(std::string_view body)>;

// For a create sent with retries on: asked, after the pause, when an
// attempt's outcome is unknown (answered 502, 503 or 504, or its connection
// cut after it was sent) and another attempt is allowed, whether the API
// made the object all the same. nullopt: it did not, send again; otherwise
// the tries end with the value given (success when the object was found
// and taken over). Gets the attempt's error.
using UnsureAttempt = std::function<std::optional<nv::Error>(const nv::Error& failed)>;

// How a request's tries ended, beyond its error.
struct RequestReport {
  bool settled = false;  // `unsure` ended them with its value
  bool cut = false;      // a stop cut an attempt short once it was under way
};

// One API request, built by an operation and used once.
struct Request {
  std::string uri;                  // relative to the base URL, beginning with "/"
  std::string method;               // "GET", "POST", "PATCH", "DELETE"
  std::optional<std::string> body;  // the encoded JSON body, if any
  // A create's look-up before it is sent again (see UnsureAttempt); without
  // one, a POST is sent again only when the API cannot have acted on it.
  UnsureAttempt unsure;

  // Sends the request with the client's base URL, credentials and HTTP
  // client. On a status below 300 decodes the answer through `out` (when
  // set) and returns success; on 300 or above returns ToError() of the
  // RequestError decoded from the answer; a transport error otherwise.
  // With `check`, a success answer that fails it is an error that tells
  // what the API answered (content type and first bytes, secrets masked);
  // for a request other than GET its outcome is unknown. When `unsure`
  // ended the tries, its value is returned and nothing is decoded; *report
  // (if given) tells that, and whether a stop cut an attempt short.
  nv::Error Execute(const Client& client, const BodyDecoder& out = nullptr,
                    const AnswerCheck& check = nullptr, RequestReport* report = nullptr) const;
  // The same, with `out` given the text of a success answer to decode
  // itself (json::DecodeText), so that no parsed tree is built for it, and
  // `check` (when set) run after it, as `check` of Execute.
  nv::Error ExecuteText(const Client& client, const std::function<void(std::string_view body)>& out,
                        const TextCheck& check = nullptr) const;

  // The error of a success answer that is not the record expected: the
  // request, the status, and what the answer was (content type, size and
  // first bytes, secrets masked). A GET's is a plain failure; any other
  // request's outcome is unknown.
  nv::Error NotTheRecord(const Client& client, std::string_view url, const HttpResponse& response,
                         std::string_view missing) const;

 private:
  // Sends the request, with the retries the client's policy allows, until
  // an answer below 300 is in *response; the error that ends the tries
  // otherwise, or the value of `unsure` (report->settled). *url is the
  // request's whole URL.
  nv::Error Exchange(const Client& client, std::string* url, HttpResponse* response,
                     RequestReport* report = nullptr) const;
};

}  // namespace nv::nvclient
