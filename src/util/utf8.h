// The one UTF-8 decoder of the project, with Go's rules: a byte that does not
// start a valid sequence (a stray continuation byte, a truncated, overlong or
// surrogate sequence, a code point beyond U+10FFFF) counts as one bad byte.
// Every layer and the emulator decode through it, so they agree on what is
// valid. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

// The UTF-8 text of U+FFFD, what a bad byte becomes where text must be valid.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Decodes the sequence that starts at s[i]. Returns its length (1 for ASCII)
// and sets *rune, or returns 0 and leaves *rune alone when the bytes there
// are not valid UTF-8. REQUIRES: i < s.size().
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);

// The text with every bad byte replaced by U+FFFD; valid text unchanged.
std::string ValidUtf8(std::string_view s);

// The number of code points, each bad byte counting as one.
size_t RuneCount(std::string_view s);

}  // namespace nv
