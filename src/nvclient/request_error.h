// The error record of a request that the API refused, and its form as the
// error value that crosses layers. A plain value; safe to copy between
// threads.
#pragma once

#include <string>

#include "util/error.h"

namespace nv::nvclient {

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

}  // namespace nv::nvclient
