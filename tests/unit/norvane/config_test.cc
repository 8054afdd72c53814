// The provider settings that configure reads before it builds the client:
// api_url and request_timeout.
#include "norvane/config.h"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeApiUrl, DropsTrailingSlashesAndNamesTheSettingOnFailure) {
  struct Case {
    const char* raw;
    const char* url;  // nullptr: refused
    const char* error;
  } cases[] = {
      {"https://api.norvane.cloud", "https://api.norvane.cloud", ""},
      {"https://api.norvane.cloud/", "https://api.norvane.cloud", ""},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080", ""},
      {"https://host/base/", "https://host/base", ""},
      {"", nullptr, "api_url is empty"},
      {"///", nullptr, "api_url is empty"},
      {"ftp://host", nullptr, "api_url: unsupported protocol scheme \"ftp\""},
      {"no scheme", nullptr, "api_url: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string url = "unchanged";
    nv::Error e = norvane::NormalizeApiUrl(c.raw, &url);
    if (c.url) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(url, c.url);
    } else {
      EXPECT_EQ(e.message().rfind(c.error, 0), 0u) << e.message();
      EXPECT_EQ(url, "unchanged");
    }
  }
}

TEST(ParseRequestTimeout, TakesDurationsAboveZero) {
  std::chrono::milliseconds d{};
  ASSERT_TRUE(norvane::ParseRequestTimeout("5m", &d).ok());
  EXPECT_EQ(d, std::chrono::minutes(5));
  ASSERT_TRUE(norvane::ParseRequestTimeout("1m30s", &d).ok());
  EXPECT_EQ(d, std::chrono::seconds(90));
  for (const char* bad : {"", "0", "0s", "-5s", "5", "soon", "5 m"}) {
    nv::Error e = norvane::ParseRequestTimeout(bad, &d);
    EXPECT_FALSE(e.ok()) << bad;
    EXPECT_NE(e.message().find("request_timeout: \"" + std::string(bad) + "\""), std::string::npos)
        << e.message();
  }
}

}  // namespace
