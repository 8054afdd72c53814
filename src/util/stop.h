// Stopping: how the provider's waits, retry pauses and requests learn that
// the host asked the provider to stop. The owner of a std::stop_source (one
// per configured provider instance) hands its std::stop_token down; a
// default-constructed token never stops. All functions are thread-safe.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/error.h"

namespace nv {

// Sleeps on the calling thread for `duration`, or less when `stop` is
// requested meanwhile (woken at once, not at the next slice). Returns true
// when the whole duration passed, false when stopped (also when the stop was
// requested before the call).
bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds duration);

// The error of work cut short by a stop: "interrupted <while>: the provider
// was asked to stop".
Error InterruptedError(std::string_view what);

}  // namespace nv
