// What logs and error texts may show of a request or answer body: secret
// members masked, the token removed, control bytes escaped. Pure functions;
// thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nv::nvclient {

// The body text with the value of every member named `key` (any depth, any
// letter case) replaced by a mask; text that is not JSON is kept as well as
// can be. Used for log lines only.
std::string MaskJsonMembers(std::string_view text, std::string_view key);
// The same for several names in one pass over the text.
std::string MaskJsonMembers(std::string_view text, std::span<const std::string_view> keys);

inline constexpr std::string_view kLogMask = "********";

// The body with the members "password" and "console_token" masked, as both
// body log lines show it.
std::string MaskSecrets(std::string_view body);

// What an answer was, for an error text: its content type and size and its
// first bytes, with every secret member, the `token` and control bytes
// masked or escaped.
std::string DescribeAnswer(std::string_view content_type, std::string_view body,
                           std::string_view token);

}  // namespace nv::nvclient
