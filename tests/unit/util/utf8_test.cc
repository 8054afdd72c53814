#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table for the three functions: each row is a text, how many code
// points it holds and what it reads as once made valid. Every rule of the
// decoder has a row: a bad byte costs one U+FFFD, whatever sequence it
// belonged to.
TEST(Utf8Test, DecodesWithGoRulesAndReplacesEachBadByte) {
  const std::string r(nv::kReplacementChar);
  struct Case {
    std::string text;
    size_t runes;
    std::string valid;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"plain ascii", 11, "plain ascii"},
      {"caf\xC3\xA9", 4, "caf\xC3\xA9"},
      {"\xE2\x82\xAC", 1, "\xE2\x82\xAC"},          // U+20AC, three bytes
      {"\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},  // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", 1, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last one
      {"\x80", 1, r},                               // stray continuation byte
      {"\x80\x80", 2, r + r},
      {"\xFF", 1, r},  // never a lead byte
      {"\xC3", 1, r},  // truncated at the end
      {"\xE2\x82"
       "a",
       3, r + r + "a"},                                // truncated before ASCII
      {"\xC0\xAF", 2, r + r},                          // overlong "/"
      {"\xE0\x80\xAF", 3, r + r + r},                  // overlong, three bytes
      {"\xED\xA0\x80", 3, r + r + r},                  // a surrogate, U+D800
      {"\xF4\x90\x80\x80", 4, r + r + r + r},          // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", 5, r + r + r + r + r},  // five-byte form
      {"a\xFF"
       "b",
       3, "a" + r + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nv::RuneCount(c.text), c.runes);
    EXPECT_EQ(nv::ValidUtf8(c.text), c.valid);
  }
}

TEST(Utf8Test, DecodeRuneGivesLengthAndCodePoint) {
  struct Case {
    std::string text;
    size_t len;
    uint32_t rune;
  };
  const std::vector<Case> cases = {
      {"A", 1, 'A'},
      {std::string(1, '\0'), 1, 0},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t rune = 0xDEAD;
    EXPECT_EQ(nv::DecodeRune(c.text, 0, &rune), c.len);
    EXPECT_EQ(rune, c.rune);
  }
  // A failed decode leaves the output alone.
  uint32_t rune = 7;
  EXPECT_EQ(nv::DecodeRune("\xE2\x82", 0, &rune), 0u);
  EXPECT_EQ(rune, 7u);
  // The index is honoured: the sequence after a prefix.
  EXPECT_EQ(nv::DecodeRune("ab\xC3\xA9", 2, &rune), 2u);
  EXPECT_EQ(rune, 0xE9u);
}

}  // namespace
