/*
 * Checks the logger through its two replaceable sinks: one receives finished, dated lines, the
 * other receives entries with a level and an undated text. Each fixture installs a sink that
 * collects what arrives and removes it after the test, since the sink is shared by the whole
 * process. The tests cover line shape, writers on several threads, level markers and the naming of
 * the object being worked on.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

// The message of a line "YYYY/MM/DD hh:mm:ss message\n", or "<malformed>"
// when the line has another shape or more than one line break.
std::string MessageOf(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // The shape has 20 characters, so the shortest accepted line has 21: an empty message and its
  // line break. The length check also keeps the index below within the line.
  if (line.size() < shape.size() + 1 || line.back() != '\n') return "<malformed>";
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    // A 'd' stands for any digit; every other character of the shape must match exactly.
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return "<malformed>";
  }
  std::string message = line.substr(shape.size(), line.size() - shape.size() - 1);
  // The final line break is already cut off, so one found here is a second one.
  if (message.find('\n') != std::string::npos) return "<malformed>";
  return message;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view is copied into a string of the fixture's own. The vector has no lock, so the test
    // with several threads relies on the logger passing lines to the sink one at a time.
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink holds a pointer to this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { SetLogSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, EachMessageIsOneDatedLineEndingInOneLineBreak) {
  Log("plain");
  Log("already ends\n");
  Logf("formatted {} and {}", 7, "text");
  // Stops the test here on a wrong count, because the lines below index the vector.
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(MessageOf(lines_[0]), "plain") << lines_[0];
  EXPECT_EQ(MessageOf(lines_[1]), "already ends") << lines_[1];
  EXPECT_EQ(MessageOf(lines_[2]), "formatted 7 and text") << lines_[2];
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveWithinALine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string pad(64, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &pad] {
      for (int i = 0; i < kLines; ++i) Logf("writer {} line {} {}", t, i, pad);
    });
  }
  for (auto& th : threads) th.join();
  // The threads may finish their lines in any order, so the 4 * 200 = 800 expected messages are
  // compared as sets.
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) want.insert(fmt::format("writer {} line {} {}", t, i, pad));
  }
  std::set<std::string> got;
  for (const auto& line : lines_) got.insert(MessageOf(line));
  // A set hides repeats, so the count of raw lines is needed to notice a line delivered twice. A
  // torn line shows up in the set comparison as an unexpected message or as "<malformed>".
  EXPECT_EQ(lines_.size(), want.size());
  EXPECT_EQ(got, want);
}

TEST(LogLevelTest, TheLeadingMarkerAloneSetsTheLevel) {
  struct Case {
    std::string_view message;
    LogLevel level;
    // Empty when no marker is recognised. This tells a text that says "[DEBUG]" from one that
    // merely falls back to the debug level.
    std::string_view marker;
  };
  const Case cases[] = {
      {"[TRACE] t", LogLevel::kTrace, "[TRACE]"},
      {"[DEBUG] GET request sent to URL: x", LogLevel::kDebug, "[DEBUG]"},
      {"[INFO] norvane client configured", LogLevel::kInfo, "[INFO]"},
      {"[WARN] GET /x answered 503", LogLevel::kWarn, "[WARN]"},
      {"[ERROR] serving", LogLevel::kError, "[ERROR]"},
      {"[WARN]", LogLevel::kWarn, "[WARN]"},
      // The host's client reads only these exact markers at the very start.
      {"Done with creating", LogLevel::kDebug, ""},
      {"[warn] lower case", LogLevel::kDebug, ""},
      {" [WARN] indented", LogLevel::kDebug, ""},
      {"x [ERROR] later", LogLevel::kDebug, ""},
      {"[Error] statuscode 404 returned: gone", LogLevel::kDebug, ""},
      {"[WARNING] longer", LogLevel::kDebug, ""},
      {"", LogLevel::kDebug, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelOfMessage(c.message), c.level) << c.message;
    EXPECT_EQ(MarkerOf(c.message), c.marker) << c.message;
  }
}

class LogEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEntrySink(
        [this](const LogEntry& e) { entries_.emplace_back(e.level, std::string(e.text)); });
  }
  void TearDown() override { SetLogEntrySink(nullptr); }
  std::vector<std::pair<LogLevel, std::string>> entries_;
};

// The marker stays in the text although the level is also given apart; the final line break is
// removed.
TEST_F(LogEntryTest, EntriesCarryTheLevelAndTheTextWithoutADate) {
  Log("[WARN] GET /x answered 503 on attempt 1 of 3\n");
  Log("Done with creating");
  const std::vector<std::pair<LogLevel, std::string>> want = {
      {LogLevel::kWarn, "[WARN] GET /x answered 503 on attempt 1 of 3"},
      {LogLevel::kDebug, "Done with creating"},
  };
  EXPECT_EQ(entries_, want);
}

TEST_F(LogEntryTest, TheInnermostObjectOfTheThreadIsNamedAndItsLabelReadEachTime) {
  // Declared before the objects because the inner label reads it by reference at each message.
  std::string id;
  Log("[DEBUG] before");
  {
    LogObject outer([] { return std::string("norvane_server \"web\""); });
    Log("[DEBUG] one");
    {
      // While the id is empty the label is too, and the message then names no object at all: the
      // outer one does not step in.
      LogObject inner([&id] { return id.empty() ? std::string() : "norvane_ipv4, id " + id; });
      Log("[DEBUG] nothing known yet");
      id = "u-1";
      Log("[WARN] two");
      // Another thread has objects of its own, none here.
      std::thread([] { Log("[DEBUG] elsewhere"); }).join();
    }
    // The inner object has ended with its scope, so the outer one is named again.
    Log("[DEBUG] three");
  }
  Log("[DEBUG] after");
  const std::vector<std::pair<LogLevel, std::string>> want = {
      {LogLevel::kDebug, "[DEBUG] before"},
      {LogLevel::kDebug, "[DEBUG] one (for norvane_server \"web\")"},
      {LogLevel::kDebug, "[DEBUG] nothing known yet"},
      {LogLevel::kWarn, "[WARN] two (for norvane_ipv4, id u-1)"},
      {LogLevel::kDebug, "[DEBUG] elsewhere"},
      {LogLevel::kDebug, "[DEBUG] three (for norvane_server \"web\")"},
      {LogLevel::kDebug, "[DEBUG] after"},
  };
  EXPECT_EQ(entries_, want);
}

}  // namespace
}  // namespace nv
