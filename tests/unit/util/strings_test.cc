#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

struct QuoteCase {
  const char* what;
  // A std::string rather than a C string, so that a row can hold a NUL byte.
  std::string in;
  std::string want;  // what Go's strconv.Quote returns for the same bytes
};

TEST(GoQuoteTest, MatchesGoForEscapesInvalidUtf8AndNonPrintables) {
  // A broken sequence costs only its own bytes: in E2 82 followed by "z", two bytes are escaped
  // and the "z" is kept.
  const QuoteCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "web-1", R"("web-1")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named control escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other C0 controls", std::string("\x00\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"printable UTF-8 kept", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"lone continuation byte", "a\x80z", R"("a\x80z")"},
      {"byte never valid in UTF-8", "\xff\xfe", R"("\xff\xfe")"},
      {"overlong NUL", "\xc0\x80", R"("\xc0\x80")"},
      {"overlong slash", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"truncated at end", "ok\xe2\x82", R"("ok\xe2\x82")"},
      {"truncated before ASCII", "\xe2\x82z", R"("\xe2\x82z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoQuote(c.in), c.want) << c.what;
  }
}

}  // namespace
}  // namespace nv
