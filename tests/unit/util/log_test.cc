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
  if (line.size() < shape.size() + 1 || line.back() != '\n') return "<malformed>";
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return "<malformed>";
  }
  std::string message = line.substr(shape.size(), line.size() - shape.size() - 1);
  if (message.find('\n') != std::string::npos) return "<malformed>";
  return message;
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
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) want.insert(fmt::format("writer {} line {} {}", t, i, pad));
  }
  std::set<std::string> got;
  for (const auto& line : lines_) got.insert(MessageOf(line));
  EXPECT_EQ(lines_.size(), want.size());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace nv
