// Plain request and answer records that the emulator's core handles, with no
// tie to an HTTP library, so tests and the fuzz target can drive the API in
// process. Value types; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nv::emulator {

// Records keep their members in the order the platform writes them.
using Json = nlohmann::ordered_json;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string target;  // path and query as received; the path when empty
  std::string body;
  std::optional<std::string> user_id;  // "X-Auth-UserId", absent when not sent
  std::optional<std::string> token;    // "X-Auth-Token", absent when not sent
  std::string remote_addr = "127.0.0.1";
};

struct HttpResponse {
  int status = 200;
  std::string body;  // JSON text, or empty for 204
  // How the HTTP layer delivers the answer; only injected faults change
  // these from the plain "send the body at once".
  std::string content_type = "application/json";
  std::string retry_after;               // the Retry-After header; "" sends none
  std::string date;                      // the Date header; "" sends none
  bool drop = false;                     // close the connection without any answer byte
  int64_t trickle_bytes_per_second = 0;  // > 0: the body goes out this slowly
  uint64_t padding_bytes = 0;            // > 0: the body is a JSON document of this size
  bool chunked = false;                  // padding sent without a Content-Length
  bool typed_when_empty = false;  // Content-Type sent with an empty body too (injected answers)
};

// Time and sleeping, injectable so tests never wait on the wall clock.
struct Hooks {
  // Milliseconds since the Unix epoch.
  std::function<int64_t()> now_ms;
  // Sleeps for an injected delay; the default wakes early on Shutdown().
  std::function<void(std::chrono::milliseconds)> sleep;
};

}  // namespace nv::emulator
