// The records of an asynchronous API request: the create answer that names
// it and the status read that reports on it. Plain values.
#pragma once

#include <map>
#include <string>

namespace nv::nvclient {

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

}  // namespace nv::nvclient
