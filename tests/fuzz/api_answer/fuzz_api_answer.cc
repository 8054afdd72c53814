// Fuzz target: the readers of what a create's lost answer leaves to go on
// take any bytes without crashing: the API's time stamps (ParseApiTime,
// whose result must not depend on what follows a rejected prefix) and the
// description of an unreadable answer (DescribeAnswer), which must never
// show the token and must stay printable ASCII.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvclient/mask.h"
#include "nvclient/recover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<int64_t> t = nv::nvclient::ParseApiTime(text);
  if (t != nv::nvclient::ParseApiTime(std::string(text))) __builtin_trap();

  const size_t cut = size / 3;
  const std::string token = "tok-" + std::string(text.substr(0, std::min<size_t>(cut, 12)));
  const std::string described =
      nv::nvclient::DescribeAnswer(text.substr(0, cut), text.substr(cut), token);
  for (char c : described) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) __builtin_trap();
  }
  // A token the mask or the escaping could rebuild proves nothing.
  const bool plain =
      token.find_first_of("*\"\\") == std::string::npos &&
      std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
      });
  if (plain && token.size() > 6 && described.find(token) != std::string::npos) __builtin_trap();
  return 0;
}
