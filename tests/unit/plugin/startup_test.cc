/*
 * Checks how a plug-in turns the host's environment values into its start-up choices. The version
 * list is split into numbers and rejects, and the numbers alone settle the protocol. Port bounds
 * are read with Go's results and error texts, then become a list of ports to try; protocol and
 * address go into the handshake line.
 */
#include "plugin/serve/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nv::plugin {
namespace {

// No value in env stands for an unset variable, traced as "<unset>" to tell it from an empty one.
struct VersionsCase {
  std::optional<std::string> env;
  std::vector<int64_t> versions;
  std::vector<std::string> invalid;
  Protocol protocol;
};

// An empty string yields no entries, yet "," yields two empty invalid ones. A bad entry does not
// spoil the rest: "x,5" reports "x" and still settles on gRPC.
TEST(ProtocolVersions, ParsesTheHostsListAndSettlesOnFiveOnlyWhenOffered) {
  const std::vector<VersionsCase> cases = {
      {std::nullopt, {}, {}, Protocol::kNetRpc},
      {"", {}, {}, Protocol::kNetRpc},
      {"4", {4}, {}, Protocol::kNetRpc},
      {"6", {6}, {}, Protocol::kNetRpc},
      {"6,7", {6, 7}, {}, Protocol::kNetRpc},
      {"6,5", {6, 5}, {}, Protocol::kGrpc},
      {"5", {5}, {}, Protocol::kGrpc},
      {"4,x", {4}, {"x"}, Protocol::kNetRpc},
      {"x,5", {5}, {"x"}, Protocol::kGrpc},
      {"4,", {4}, {""}, Protocol::kNetRpc},
      {",", {}, {"", ""}, Protocol::kNetRpc},
      {" 5", {}, {" 5"}, Protocol::kNetRpc},  // no trimming, as the host's reader
      {"+5,-4", {5, -4}, {}, Protocol::kGrpc},
      {"5.0", {}, {"5.0"}, Protocol::kNetRpc},
      {"99999999999999999999", {}, {"99999999999999999999"}, Protocol::kNetRpc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ProtocolVersions v = ParseProtocolVersions(c.env);
    EXPECT_EQ(v.versions, c.versions);
    EXPECT_EQ(v.invalid, c.invalid);
    EXPECT_EQ(ChooseProtocol(v.versions), c.protocol);
  }
}

// A newline inside the entry comes out as backslash and n, so the report stays on one line.
TEST(ProtocolVersions, ReportsAnInvalidEntryQuotedWithGoEscapes) {
  EXPECT_EQ(InvalidVersionMessage("x"), "server sent invalid plugin version \"x\"\n");
  EXPECT_EQ(InvalidVersionMessage("a\"b\n"), "server sent invalid plugin version \"a\\\"b\\n\"\n");
  EXPECT_EQ(InvalidVersionMessage(""), "server sent invalid plugin version \"\"\n");
}

struct IntCase {
  std::string in;
  int bits;
  std::optional<int64_t> value;
  std::string error;
};

// The bit width sets the range: 2147483648 is refused at 32 bits, though it would fit in 64.
// Digits are read as plain decimal, so "1_000" and "0x10" are syntax errors.
TEST(ParseGoInt, MatchesGoStrconvValuesAndErrorTexts) {
  const std::vector<IntCase> cases = {
      {"0", 32, 0, ""},
      {"10000", 32, 10000, ""},
      {"+7", 32, 7, ""},
      {"-7", 32, -7, ""},
      {"2147483647", 32, 2147483647, ""},
      {"-2147483648", 32, -2147483648LL, ""},
      {"2147483648", 32, std::nullopt,
       "strconv.ParseInt: parsing \"2147483648\": value out of range"},
      {"-2147483649", 32, std::nullopt,
       "strconv.ParseInt: parsing \"-2147483649\": value out of range"},
      {"9223372036854775807", 64, INT64_MAX, ""},
      {"-9223372036854775808", 64, INT64_MIN, ""},
      {"9223372036854775808", 64, std::nullopt,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"", 32, std::nullopt, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 32, std::nullopt, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"abc", 32, std::nullopt, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"1_000", 32, std::nullopt, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {" 1", 32, std::nullopt, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"0x10", 32, std::nullopt, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // No case expects 12345, so a success that stores nothing shows up as surely as a failure that
    // stores something.
    int64_t v = 12345;
    nv::Error e = ParseGoInt(c.in, c.bits, &v);
    if (c.value) {
      ASSERT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(v, *c.value);
    } else {
      EXPECT_FALSE(e.ok());
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(v, 12345);  // untouched on failure
    }
  }
}

// An unset variable fails like an empty one, with the parse error for "", and either bound can
// cause it.
TEST(PortRange, MissingOrNonNumericVariablesFailWithTheParseError) {
  PortRange r;
  EXPECT_EQ(ParsePortRange(std::nullopt, "25000", &r).message(),
            "strconv.ParseInt: parsing \"\": invalid syntax");
  EXPECT_EQ(ParsePortRange("10000", std::nullopt, &r).message(),
            "strconv.ParseInt: parsing \"\": invalid syntax");
  EXPECT_EQ(ParsePortRange("10000", "lots", &r).message(),
            "strconv.ParseInt: parsing \"lots\": invalid syntax");
  ASSERT_TRUE(ParsePortRange("10000", "25000", &r).ok());
  EXPECT_EQ(r.min, 10000);
  EXPECT_EQ(r.max, 25000);
}

// Both ends are included, and the range is cut to 0 through 65535: {65534, 70000} ends at 65535
// instead of wrapping to 0. A reversed range, or one wholly outside, gives no ports.
TEST(PortRange, CandidatesAscendWithinWhatCanBeBound) {
  EXPECT_EQ(CandidatePorts({10000, 10002}), (std::vector<uint16_t>{10000, 10001, 10002}));
  EXPECT_EQ(CandidatePorts({7, 7}), (std::vector<uint16_t>{7}));
  EXPECT_EQ(CandidatePorts({-3, 1}), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(CandidatePorts({65534, 70000}), (std::vector<uint16_t>{65534, 65535}));
  EXPECT_TRUE(CandidatePorts({25000, 10000}).empty());
  EXPECT_TRUE(CandidatePorts({70000, 80000}).empty());
  EXPECT_TRUE(CandidatePorts({INT32_MIN, -1}).empty());
}

// The second field is the protocol number. The last separator stays even when nothing follows it.
TEST(Handshake, LinesOfBothProtocols) {
  EXPECT_EQ(HandshakeLine(Protocol::kNetRpc, LoopbackAddress(10000), ""),
            "1|4|tcp|127.0.0.1:10000|netrpc|\n");
  EXPECT_EQ(HandshakeLine(Protocol::kGrpc, LoopbackAddress(65535), "MIIBxyz"),
            "1|5|tcp|127.0.0.1:65535|grpc|MIIBxyz\n");
  EXPECT_EQ(HandshakeLine(Protocol::kGrpc, LoopbackAddress(1), ""), "1|5|tcp|127.0.0.1:1|grpc|\n");
}

TEST(Handshake, CookieIsTheHostsSixtyFourHexDigits) {
  EXPECT_EQ(kMagicCookieKey, "TF_PLUGIN_MAGIC_COOKIE");
  EXPECT_EQ(kMagicCookieValue.size(), 64u);
  EXPECT_EQ(kMagicCookieValue.find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

}  // namespace
}  // namespace nv::plugin
