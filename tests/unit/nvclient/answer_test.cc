// The pure helpers around lost and unreadable answers: the API's time
// stamps, durations and sizes in error texts, the description of an answer
// that is no record, and the check for a token sent in the clear.
#include <gtest/gtest.h>

#include "nvclient/http.h"
#include "nvclient/mask.h"
#include "nvclient/recover.h"

namespace {

TEST(ParseApiTime, ReadsTheFormsTheApiWritesAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-21T02:10:00Z", 1797819000},
      {"2026-12-21T02:10:00.987Z", 1797819000},
      {"2026-12-21 03:10:00+01:00", 1797819000},
      {"2026-12-20T21:10:00-0500", 1797819000},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-21T02:10:00", std::nullopt},  // no zone: could be anyone's
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-21T24:00:00Z", std::nullopt},
      {"2026-12-21T02:10:00Zjunk", std::nullopt},
      {"2026-12-21T02:10:00.Z", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::nvclient::ParseApiTime(c.text), c.seconds) << c.text;
}

TEST(SameLabels, IgnoresOrderAndRepeats) {
  EXPECT_TRUE(nv::nvclient::SameLabels({"a", "b"}, {"b", "a"}));
  EXPECT_TRUE(nv::nvclient::SameLabels({}, {}));
  EXPECT_FALSE(nv::nvclient::SameLabels({"a"}, {"a", "b"}));
  EXPECT_FALSE(nv::nvclient::SameLabels({"a"}, {"A"}));
}

TEST(FormatDuration, WritesDurationsAsUsersDo) {
  using std::chrono::milliseconds;
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(300000)), "5m0s");
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(2000)), "2s");
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(250)), "0.25s");
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(3600000)), "1h0m0s");
  EXPECT_EQ(nv::nvclient::FormatDuration(milliseconds(5430000)), "1h30m30s");
}

TEST(DescribeAnswer, ShowsTypeSizeAndFirstBytesWithSecretsMasked) {
  EXPECT_EQ(nv::nvclient::DescribeAnswer("application/json", "", "tok"),
            "an empty body (content type \"application/json\")");
  EXPECT_EQ(nv::nvclient::DescribeAnswer("text/html", "<p>\"hi\"</p>\n", "tok"),
            "content type \"text/html\", 12 bytes, starting \"<p>\\\"hi\\\"</p>\\x0a\"");
  const std::string secret =
      R"({"password": "hunter2", "x": "my-token-123", "console_token": "c"})";
  const std::string d = nv::nvclient::DescribeAnswer("application/json", secret, "my-token-123");
  EXPECT_EQ(d.find("hunter2"), std::string::npos) << d;
  EXPECT_EQ(d.find("my-token-123"), std::string::npos) << d;
  EXPECT_NE(d.find("********"), std::string::npos) << d;
  const std::string big(500, 'x');
  const std::string shown = nv::nvclient::DescribeAnswer("text/plain", big, "");
  EXPECT_NE(shown.find("500 bytes"), std::string::npos);
  EXPECT_NE(shown.find(std::string(120, 'x') + "\"..."), std::string::npos) << shown;
  // Bytes that are not printable ASCII are escaped, so the text stays UTF-8.
  EXPECT_NE(nv::nvclient::DescribeAnswer("text/plain", "\xff\xfe", "").find("\\xff\\xfe"),
            std::string::npos);
}

TEST(IsCleartextToRemote, OnlyPlainHttpToAnotherMachine) {
  struct Case {
    const char* url;
    bool cleartext;
  } cases[] = {
      {"https://api.norvane.cloud", false},
      {"http://api.norvane.cloud", true},
      {"HTTP://api.norvane.cloud/v1", true},
      {"http://10.0.0.5:8080", true},
      {"http://[2001:db8::1]:80", true},
      {"http://0.0.0.0:8080", true},
      {"http://localhost:8080", false},
      {"http://LOCALHOST", false},
      {"http://api.localhost", false},
      {"http://127.0.0.1:9", false},
      {"http://127.8.9.10", false},
      {"http://[::1]:8080", false},
      {"http://[::ffff:127.0.0.1]:8080", false},
      {"http://user:pw@127.0.0.1/", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nv::nvclient::HttpClient::IsCleartextToRemote(c.url), c.cleartext) << c.url;
  }
}

}  // namespace
