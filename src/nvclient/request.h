// The request executor of the norvane client, the error record of a refused
// request, the create answer and the request-status records. Execute() may be
// called from any thread; each call builds its own buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace nvclient {

class Client;

// The error record of a request that the API refused (status 300 or above).
struct RequestError {
  std::string StatusMessage;  // "status" of the API's error body
  std::string ErrorMessage;   // "message" of the API's error body
  int StatusCode = 0;         // the HTTP status

  // "[Error] statuscode <code> returned: <message>".
  std::string Error() const;
};

// The RequestError as the error value that crosses layers (IsNotFound() etc).
nv::Error ToError(const RequestError& e);

// The answer of the server, storage, network and SSH-key creates.
struct CreateResponse {
  std::string ObjectUuid;
  std::string RequestUuid;
  std::string ServerUuid;
};

struct RequestStatusProperties {
  std::string Status;  // "done" once the request has completed
  std::string Message;
  std::string CreateTime;
};

// A request-status answer: request UUID -> its state.
using RequestStatus = std::map<std::string, RequestStatusProperties>;

// Fills a record from a decoded JSON answer; best effort, never fails.
using BodyDecoder = std::function<void(const nlohmann::json& body)>;

// Checks that a success answer holds the record its caller cannot do
// without (a create's UUIDs, the server list of the credential probe). Gets
// the decoded body, nullptr when it is not JSON, and returns "" when the
// record is there, else what is missing ("no request_uuid").
using AnswerCheck = std::function<std::string(const nlohmann::json* body)>;

// One API request, built by an operation and used once.
struct Request {
  std::string uri;     // relative to the base URL, beginning with "/"
  std::string method;  // "GET", "POST", "PATCH", "DELETE"
  std::optional<std::string> body;  // the encoded JSON body, if any

  // Sends the request with the client's base URL, credentials and HTTP
  // client. On a status below 300 decodes the answer through `out` (when
  // set) and returns success; on 300 or above returns ToError() of the
  // RequestError decoded from the answer; a transport error otherwise.
  // With `check`, a success answer that fails it is an error that tells
  // what the API answered (content type and first bytes, secrets masked);
  // for a request other than GET its outcome is unknown.
  nv::Error Execute(const Client& client, const BodyDecoder& out = nullptr,
                    const AnswerCheck& check = nullptr) const;
};

// What an answer was, for an error text: its content type and size and its
// first bytes, with every secret member, the `token` and control bytes
// masked or escaped.
std::string DescribeAnswer(std::string_view content_type, std::string_view body,
                           std::string_view token);

// The text of `value` as one path segment: RFC 3986 unreserved characters
// kept, every other byte as %XX, so "/", "?", "#" and the like cannot leave
// the segment. "." and ".." come out as %2E and %2E%2E, which a URL
// normaliser still reads as dot-segments; Execute() refuses those.
std::string EscapePathSegment(std::string_view value);

// "." or ".." when a segment of `uri` reads so once its escapes of "." are
// resolved, or empty when none does. Such a segment would make the path
// name the parent resource instead of an object.
std::string FindDotSegment(std::string_view uri);

// The body text with the value of every member named `key` (any depth, any
// letter case) replaced by a mask; text that is not JSON is kept as well as
// can be. Used for log lines only.
std::string MaskJsonMembers(std::string_view text, std::string_view key);
// The same for several names in one pass over the text.
std::string MaskJsonMembers(std::string_view text, std::span<const std::string_view> keys);

inline constexpr std::string_view kLogMask = "********";

}  // namespace nvclient
