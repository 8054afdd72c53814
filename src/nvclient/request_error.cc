/*
 * Turns a refused request into the error value callers get; its text gives the status and the
 * API's message, or a fixed phrase.
 */
#include "nvclient/request_error.h"

#include <fmt/format.h>

namespace nv::nvclient {

std::string RequestError::Error() const {
  return fmt::format("[Error] statuscode {} returned: {}", StatusCode,
                     ErrorMessage.empty() ? "no error message received from server" : ErrorMessage);
}

nv::Error ToError(const RequestError& e) {
  return nv::Error::Request(e.StatusCode, e.StatusMessage, e.ErrorMessage, e.Error());
}

}  // namespace nv::nvclient
