// Fuzz target: a Retry-After value is whatever the API or a gateway sends.
// ParseRetryAfter takes any bytes without crashing, never asks for a
// negative pause, and gives the same pause for the same text. RetryPause
// stays within the cap whatever the header holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nvclient/retry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 21);
  std::optional<std::chrono::milliseconds> pause = nv::nvclient::ParseRetryAfter(text, now);
  if (pause && pause->count() < 0) __builtin_trap();
  if (pause != nv::nvclient::ParseRetryAfter(std::string(text), now)) __builtin_trap();

  const nv::nvclient::RetrySettings settings;
  const double random = size > 0 ? static_cast<double>(data[0]) / 256.0 : 0.0;
  const std::chrono::milliseconds capped =
      nv::nvclient::RetryPause(settings, static_cast<int>(size % 70), random, text, now);
  if (capped.count() < 0 || capped > settings.max_pause) __builtin_trap();
  return 0;
}
