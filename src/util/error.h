// nv::Error: the one error value that crosses the layers of the provider.
// An Error is either empty (success) or carries a message; an error that came
// from a refused API request also carries the HTTP status and the API's own
// status text and message, so callers can test for "not found" without
// matching strings. Plain value type; safe to copy between threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nv {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A failure with the given message.
  static Error Failure(std::string message) {
    Error e;
    e.failed_ = true;
    e.message_ = std::move(message);
    return e;
  }

  // A failure of a request that the API refused with `http_status` (300 or
  // above). `message` is the complete text shown to the user.
  static Error Request(int http_status, std::string status_text, std::string api_message,
                       std::string message) {
    Error e = Failure(std::move(message));
    e.http_status_ = http_status;
    e.status_text_ = std::move(status_text);
    e.api_message_ = std::move(api_message);
    return e;
  }

  // A failure because the host asked the provider to stop: a wait, a pause
  // or a request was cut short. Callers keep what they already know (an
  // identifier) and pass the error on without trying again.
  static Error Interrupted(std::string message) {
    Error e = Failure(std::move(message));
    e.interrupted_ = true;
    return e;
  }

  // A failure of a request that reached the API (or may have) and whose
  // outcome the client does not know: the connection died or the time ran
  // out after the request was sent, or a success answer was unreadable. A
  // create that fails so may have made its object.
  static Error OutcomeUnknown(std::string message) {
    Error e = Failure(std::move(message));
    e.outcome_unknown_ = true;
    return e;
  }

  bool ok() const { return !failed_; }
  bool IsInterrupted() const { return interrupted_; }

  // The full text of the error; empty on success.
  const std::string& message() const { return message_; }

  // True when the error came from a refused API request.
  bool IsRequestError() const { return http_status_ != 0; }
  // The HTTP status of a refused request; 0 for any other error.
  int http_status() const { return http_status_; }
  bool IsNotFound() const { return http_status_ == 404; }
  // The "status" and "message" members of the API's error body (may be empty).
  const std::string& status_text() const { return status_text_; }
  const std::string& api_message() const { return api_message_; }
  // True when the request may have taken effect although it failed.
  bool IsOutcomeUnknown() const { return outcome_unknown_; }

  // The objects an error is about, for a caller that words the advice (the
  // candidates of a create whose outcome is unknown); usually empty.
  const std::vector<std::string>& object_ids() const { return object_ids_; }
  Error WithObjectIds(std::vector<std::string> ids) && {
    object_ids_ = std::move(ids);
    return std::move(*this);
  }

  // The same failure told in other words: its kind, HTTP status and objects
  // are kept. REQUIRES: !ok().
  Error WithMessage(std::string message) && {
    message_ = std::move(message);
    return std::move(*this);
  }

 private:
  bool failed_ = false;
  bool interrupted_ = false;
  bool outcome_unknown_ = false;
  int http_status_ = 0;
  std::string message_;
  std::string status_text_;
  std::string api_message_;
  std::vector<std::string> object_ids_;
};

}  // namespace nv
