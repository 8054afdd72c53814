// The provider settings that configure reads before it builds the client:
// api_url, request_timeout, max_retries, requests_per_second and
// poll_interval.
#include "norvane/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Checks how the text or number given for each setting becomes a typed value, or is refused with a
// message that starts with the setting's name. The parsers share one shape: they return an
// nv::Error and write the result through an out parameter. Tables pair an input with its expected
// result, and several tests preset the out parameter so that a refusal can be seen to leave it
// alone. One test also sets process environment variables, because the messages name the variable
// a text came from; it unsets each one once its check is done.
TEST(NormalizeApiUrl, DropsTrailingSlashesAndNamesTheSettingOnFailure) {
  struct Case {
    const char* raw;
    const char* url;  // nullptr: refused
    // Compared as a prefix, so "api_url: " alone accepts whatever detail follows for "no scheme".
    // Not read for rows that have a url.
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
      // Quoted as written, not as it reads once its slashes are gone.
      {"http://", nullptr, "api_url: parse \"http://\": "},
      {"https:///", nullptr, "api_url: parse \"https:///\": "},
      {"ftp://host/", nullptr, "api_url: unsupported protocol scheme \"ftp\" in \"ftp://host/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // A refusal must leave the caller's string as it was, so it starts with text that no row
    // produces.
    std::string url = "unchanged";
    nv::Error e = nv::norvane::NormalizeApiUrl(c.raw, &url);
    if (c.url) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(url, c.url);
    } else {
      // rfind with position 0 can match at the start only, which makes this a prefix test.
      EXPECT_EQ(e.message().rfind(c.error, 0), 0u) << e.message();
      EXPECT_EQ(url, "unchanged");
    }
  }
}

// Zero and negative durations are refused, and so is a number without a unit: "5" fails where "5m"
// passes.
TEST(ParseRequestTimeout, TakesDurationsAboveZero) {
  std::chrono::milliseconds d{};
  ASSERT_TRUE(nv::norvane::ParseRequestTimeout("5m", &d).ok());
  EXPECT_EQ(d, std::chrono::minutes(5));
  // The parts of a compound duration add up: 60 s + 30 s = 90 s.
  ASSERT_TRUE(nv::norvane::ParseRequestTimeout("1m30s", &d).ok());
  EXPECT_EQ(d, std::chrono::seconds(90));
  for (const char* bad : {"", "0", "0s", "-5s", "5", "soon", "5 m"}) {
    nv::Error e = nv::norvane::ParseRequestTimeout(bad, &d);
    EXPECT_FALSE(e.ok()) << bad;
    // The value is quoted in the message, so even the empty input stays visible, as
    // request_timeout: "".
    EXPECT_NE(e.message().find("request_timeout: \"" + std::string(bad) + "\""), std::string::npos)
        << e.message();
  }
}

// A setting's value as the configuration gives it (a number) or as its
// environment variable does (text).
struct SettingCase {
  nv::schema::Value value;
  // A double serves both parsers that use this struct; the retry test casts it to int, which is
  // exact for 0 to 50.
  std::optional<double> parsed;  // nullopt: refused
  const char* error;             // what the refusal says
};

// What counts is the value, not its type: the float 3.0 passes as 3 while 2.5 is refused. Text is
// not trimmed, so "5 " is refused although "7" passes.
TEST(ParseMaxRetries, WholeNumbersFromZeroToTheLimit) {
  const std::vector<SettingCase> cases = {
      {nv::schema::Value::Int(0), 0, ""},
      {nv::schema::Value::Int(5), 5, ""},
      {nv::schema::Value::Int(50), 50, ""},
      {nv::schema::Value::Float(3.0), 3, ""},
      {nv::schema::Value::String("7"), 7, ""},
      {nv::schema::Value::Int(-1), std::nullopt,
       "max_retries: -1 is not a whole number from 0 to 50"},
      {nv::schema::Value::Int(51), std::nullopt, "max_retries: 51 is not a whole number"},
      {nv::schema::Value::Float(2.5), std::nullopt, "max_retries: 2.5 is not a whole number"},
      {nv::schema::Value::String("many"), std::nullopt, "max_retries: \"many\" is not"},
      {nv::schema::Value::String("5 "), std::nullopt, "max_retries: \"5 \" is not"},
      {nv::schema::Value::String(""), std::nullopt, "max_retries: \"\" is not"},
      {nv::schema::Value::Bool(true), std::nullopt, "max_retries: a boolean is not"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.error);
    // Outside the accepted 0 to 50, so an untouched result cannot be mistaken for a parsed one.
    int got = -7;
    nv::Error e = nv::norvane::ParseMaxRetries(c.value, &got);
    if (c.parsed) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(got, static_cast<int>(*c.parsed));
    } else {
      EXPECT_EQ(e.message().rfind(c.error, 0), 0u) << e.message();
      EXPECT_EQ(got, -7);
    }
  }
}

// Fractions are allowed and the upper bound is inclusive: 10000 passes, 10001 does not. "inf" and
// "nan" need rows of their own because common number parsers accept both, and NaN compares false
// with every bound.
TEST(ParseRequestsPerSecond, NumbersAboveZeroOrNoLimit) {
  const std::vector<SettingCase> cases = {
      {nv::schema::Value::Float(20), 20, ""},
      {nv::schema::Value::Float(0.5), 0.5, ""},
      {nv::schema::Value::Int(10000), 10000, ""},
      {nv::schema::Value::String("2.5"), 2.5, ""},
      {nv::schema::Value::Int(0), std::nullopt, "requests_per_second: 0 is not a number above 0"},
      {nv::schema::Value::Float(-3), std::nullopt, "requests_per_second: -3 is not"},
      {nv::schema::Value::Int(10001), std::nullopt, "requests_per_second: 10001 is not"},
      {nv::schema::Value::String("fast"), std::nullopt, "requests_per_second: \"fast\" is not"},
      {nv::schema::Value::String("inf"), std::nullopt, "requests_per_second: \"inf\" is not"},
      {nv::schema::Value::String("nan"), std::nullopt, "requests_per_second: \"nan\" is not"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.error);
    std::optional<double> got;
    nv::Error e = nv::norvane::ParseRequestsPerSecond(c.value, &got);
    if (c.parsed) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(got, c.parsed);
    } else {
      EXPECT_EQ(e.message().rfind(c.error, 0), 0u) << e.message();
      EXPECT_FALSE(got.has_value());
    }
  }
  // Null is accepted, not refused: the call succeeds and the empty optional stands for no limit.
  std::optional<double> none;
  EXPECT_TRUE(nv::norvane::ParseRequestsPerSecond(nv::schema::Value::Null(), &none).ok());
  EXPECT_FALSE(none.has_value());
}

TEST(ParseSettings, TextFromTheEnvironmentNamesTheVariable) {
  ::setenv("NORVANE_MAX_RETRIES", "lots", 1);
  int retries = 0;
  // The whole message is compared here, including the ending that the table tests leave open.
  EXPECT_EQ(nv::norvane::ParseMaxRetries(nv::schema::Value::String("lots"), &retries).message(),
            "max_retries: \"lots\" (from NORVANE_MAX_RETRIES) is not a whole number from 0 to "
            "50 (0 sends every request once)");
  ::unsetenv("NORVANE_MAX_RETRIES");
  ::setenv("NORVANE_REQUESTS_PER_SECOND", "-1", 1);
  std::optional<double> rate;
  EXPECT_NE(nv::norvane::ParseRequestsPerSecond(nv::schema::Value::String("-1"), &rate)
                .message()
                .find("\"-1\" (from NORVANE_REQUESTS_PER_SECOND)"),
            std::string::npos);
  ::unsetenv("NORVANE_REQUESTS_PER_SECOND");
  ::setenv("NORVANE_POLL_INTERVAL", "often", 1);
  std::chrono::milliseconds d{};
  EXPECT_NE(nv::norvane::ParsePollInterval("often", &d)
                .message()
                .find("poll_interval: \"often\" (from NORVANE_POLL_INTERVAL)"),
            std::string::npos);
  ::unsetenv("NORVANE_POLL_INTERVAL");
}

TEST(ParsePollInterval, DurationsAboveZeroUpToAMinute) {
  struct Case {
    const char* text;
    // nullopt marks a refusal. The upper bound is inclusive: "1m" passes, "61s" does not.
    std::optional<std::chrono::milliseconds> parsed;
  } cases[] = {
      {"0.5s", std::chrono::milliseconds(500)},
      {"2s", std::chrono::seconds(2)},
      {"100ms", std::chrono::milliseconds(100)},
      {"1m", std::chrono::minutes(1)},
      {"0", std::nullopt},
      {"0s", std::nullopt},
      {"-1s", std::nullopt},
      {"61s", std::nullopt},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"fast", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row parses to 7 ms, so finding it afterwards shows that nothing was written.
    std::chrono::milliseconds d{7};
    nv::Error e = nv::norvane::ParsePollInterval(c.text, &d);
    if (c.parsed) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(d, *c.parsed);
    } else {
      // One wording covers zero, negative, too long and unreadable values alike, so the rows carry
      // no error text.
      EXPECT_EQ(
          e.message().rfind("poll_interval: \"" + std::string(c.text) + "\" is not a duration", 0),
          0u)
          << e.message();
      EXPECT_EQ(d, std::chrono::milliseconds(7));
    }
  }
}

}  // namespace
