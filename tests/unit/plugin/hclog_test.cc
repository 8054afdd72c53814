/*
 * Pins down the text the plug-in logs: timestamps, JSON records and plain lines with a repeated
 * level marker. The formatting functions are tested on their own with fixed inputs, and RecordLog
 * is then run with a collecting sink and a fixed clock to show the pieces joined. Layout is
 * compared as exact text, while awkward content is parsed back as JSON.
 */
#include "plugin/serve/hclog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nv::plugin {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-20 21:40:02 UTC.
const system_clock::time_point kWhen = system_clock::time_point(seconds(1797802802));

// The offset, in seconds, shifts the printed time as well as the suffix: 5 * 3600 + 1800 moves
// 21:40:02 to 03:10:02 on the next day. One microsecond before the epoch must round down to the
// previous second with fraction 999999; plain division would round towards zero and give a
// negative fraction.
TEST(Timestamp, MicrosecondsAndZoneOffset) {
  struct Case {
    system_clock::time_point when;
    long offset;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kWhen + microseconds(123456), 0, "2026-12-20T21:40:02.123456+00:00"},
      {kWhen + microseconds(7), 0, "2026-12-20T21:40:02.000007+00:00"},
      {kWhen, 5 * 3600 + 1800, "2026-12-21T03:10:02.000000+05:30"},
      {kWhen, -8 * 3600, "2026-12-20T13:40:02.000000-08:00"},
      {system_clock::time_point(microseconds(-1)), 0, "1969-12-31T23:59:59.999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.when, c.offset), c.want);
}

// Compared as text because parsing would lose the order of the keys, which is part of what is
// checked. Numbers stay unquoted, and the closing newline belongs to the record.
TEST(Record, LevelMessageTimestampThenPairsInOrder) {
  EXPECT_EQ(
      FormatRecord(Level::kDebug, "plugin address", "T",
                   {{"network", std::string("tcp")}, {"address", std::string("127.0.0.1:1")}}),
      "{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@timestamp\":\"T\","
      "\"network\":\"tcp\",\"address\":\"127.0.0.1:1\"}\n");
  EXPECT_EQ(FormatRecord(Level::kDebug, "plugin received interrupt signal, ignoring", "T",
                         {{"count", int64_t{2}}}),
            "{\"@level\":\"debug\",\"@message\":\"plugin received interrupt signal, ignoring\","
            "\"@timestamp\":\"T\",\"count\":2}\n");
  EXPECT_EQ(FormatRecord(Level::kTrace, "m", "T", {}),
            "{\"@level\":\"trace\",\"@message\":\"m\",\"@timestamp\":\"T\"}\n");
}

// A marker is repeated only if the text starts with one. The carriage return before a line break
// is dropped, a blank line inside marked text still gets its marker and space, and empty text
// still gives one line.
TEST(MarkedLines, OneLineEachWithTheMarkerRepeatedAndNoDate) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {"[WARN] GET /x answered 503", "[WARN] GET /x answered 503\n"},
      {"Done with creating", "Done with creating\n"},
      {"[DEBUG] Response body: {\n  \"a\": 1\r\n}",
       "[DEBUG] Response body: {\n[DEBUG]   \"a\": 1\n[DEBUG] }\n"},
      {"[ERROR] a\n\nb", "[ERROR] a\n[ERROR] \n[ERROR] b\n"},
      {"no marker\nsecond", "no marker\nsecond\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkedLines(c.text), c.want) << c.text;
}

TEST(Record, LoggedLevelsMapToRecordLevels) {
  EXPECT_EQ(LevelOf(nv::LogLevel::kTrace), Level::kTrace);
  EXPECT_EQ(LevelOf(nv::LogLevel::kDebug), Level::kDebug);
  EXPECT_EQ(LevelOf(nv::LogLevel::kInfo), Level::kInfo);
  EXPECT_EQ(LevelOf(nv::LogLevel::kWarn), Level::kWarn);
  EXPECT_EQ(LevelOf(nv::LogLevel::kError), Level::kError);
}

TEST(Record, EveryLevelHasItsHclogName) {
  EXPECT_EQ(LevelName(Level::kTrace), "trace");
  EXPECT_EQ(LevelName(Level::kDebug), "debug");
  EXPECT_EQ(LevelName(Level::kInfo), "info");
  EXPECT_EQ(LevelName(Level::kWarn), "warn");
  EXPECT_EQ(LevelName(Level::kError), "error");
}

TEST(Record, AwkwardTextStillGivesOneParsableLine) {
  std::string bad = "quote\" newline\n tab\t bad\xff end";
  std::string line = FormatRecord(Level::kError, bad, "T", {{"error", bad}});
  ASSERT_EQ(line.back(), '\n');
  // The first newline is also the last character, so those inside the text were escaped and a
  // reader that splits on lines sees one record.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j["@message"], "quote\" newline\n tab\t bad\xEF\xBF\xBD end");
  // Field values go through the same escaping and byte replacement as the message.
  EXPECT_EQ(j["error"], j["@message"]);
}

// Each byte that is not UTF-8 becomes one U+FFFD, as hclog's encoder writes
// it: a truncated sequence of two bytes costs two, not one.
TEST(Record, EachBadByteBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 is the start of a three-byte character cut off by the z, and C0 AF is an overlong form
  // that UTF-8 forbids, so each pair costs two replacements. The complete E2 82 AC passes through
  // unchanged.
  nlohmann::json j = nlohmann::json::parse(
      FormatRecord(Level::kInfo, "a\xE2\x82z \xC0\xAF \xE2\x82\xAC", "T", {}));
  EXPECT_EQ(j["@message"], "a" + r + r + "z " + r + r + " \xE2\x82\xAC");
}

TEST(RecordLog, WritesOneLinePerRecordWithTheInjectedClock) {
  std::vector<std::string> lines;
  RecordLog log([&](std::string_view l) { lines.emplace_back(l); },
                [] { return kWhen + microseconds(42); });
  log.Write(Level::kError, "plugin init error", {{"error", std::string("boom")}});
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::json j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["@level"], "error");
  EXPECT_EQ(j["@message"], "plugin init error");
  EXPECT_EQ(j["error"], "boom");
  // The expected text comes from LocalTimestamp, not a literal, so the test holds in whatever time
  // zone it runs.
  EXPECT_EQ(j["@timestamp"], LocalTimestamp(kWhen + microseconds(42)));
}

}  // namespace
}  // namespace nv::plugin
