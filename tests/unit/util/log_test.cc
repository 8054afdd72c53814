#include "util/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

// True when `line` is "YYYY/MM/DD hh:mm:ss " + a message matching `message`,
// then exactly one line break.
bool IsLogLine(const std::string& line, const std::string& message) {
  if (line.empty() || line.back() != '\n') return false;
  std::string body = line.substr(0, line.size() - 1);
  if (body.find('\n') != std::string::npos) return false;
  return std::regex_match(body, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + message));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { SetLogSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, EachMessageIsOneDatedLineEndingInOneLineBreak) {
  Log("plain");
  Log("already ends\n");
  Logf("formatted {} and {}", 7, "text");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_TRUE(IsLogLine(lines_[0], "plain")) << lines_[0];
  EXPECT_TRUE(IsLogLine(lines_[1], "already ends")) << lines_[1];
  EXPECT_TRUE(IsLogLine(lines_[2], "formatted 7 and text")) << lines_[2];
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveWithinALine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Logf("writer {} line {} {}", t, i, std::string(64, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines_) {
    EXPECT_TRUE(IsLogLine(line, "writer [0-3] line [0-9]+ x{64}")) << line;
  }
}

}  // namespace
}  // namespace nv
