#include <gtest/gtest.h>

#include <thread>

#include "plugin/os/stdio_capture.h"

namespace nv::plugin {
namespace {

using std::chrono::milliseconds;

StdioChunk Out(std::string s) { return {StdioChannel::kStdout, std::move(s)}; }
StdioChunk Err(std::string s) { return {StdioChannel::kStderr, std::move(s)}; }

TEST(CapturedStdio, PopsInOrderAndByChannel) {
  CapturedStdio q;
  ASSERT_TRUE(q.Push(Out("a")));
  ASSERT_TRUE(q.Push(Err("b")));
  ASSERT_TRUE(q.Push(Out("c")));
  auto e = q.Pop(StdioChannel::kStderr, milliseconds(0));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "b");
  auto a = q.Pop(std::nullopt, milliseconds(0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, "a");
  EXPECT_EQ(a->channel, StdioChannel::kStdout);
  EXPECT_FALSE(q.Pop(StdioChannel::kStderr, milliseconds(0)));
  auto c = q.Pop(StdioChannel::kStdout, milliseconds(0));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->data, "c");
  EXPECT_FALSE(q.Pop(std::nullopt, milliseconds(0)));
}

TEST(CapturedStdio, CloseHandsBackTheRestAndRefusesMore) {
  CapturedStdio q;
  ASSERT_TRUE(q.Push(Out("left")));
  ASSERT_TRUE(q.Push(Err("over")));
  std::vector<StdioChunk> rest = q.Close();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].data, "left");
  EXPECT_EQ(rest[1].data, "over");
  EXPECT_TRUE(q.closed());
  EXPECT_FALSE(q.Push(Out("late")));
  EXPECT_FALSE(q.Pop(std::nullopt, milliseconds(0)));
  EXPECT_TRUE(q.Close().empty());
}

TEST(CapturedStdio, AFullQueueHoldsTheWriterUntilTheReaderTakesAChunk) {
  CapturedStdio q(/*capacity=*/4);
  ASSERT_TRUE(q.Push(Out("1234")));
  // A chunk bigger than the capacity still passes into an empty queue, so
  // the second push can only complete after the pop below.
  std::thread writer([&] { EXPECT_TRUE(q.Push(Out("567890"))); });
  auto first = q.Pop(std::nullopt, milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "1234");
  std::optional<StdioChunk> second;
  while (!(second = q.Pop(std::nullopt, milliseconds(50)))) {
  }
  EXPECT_EQ(second->data, "567890");
  writer.join();
}

TEST(CapturedStdio, CloseReleasesAWaitingWriterAndReader) {
  CapturedStdio q(/*capacity=*/1);
  ASSERT_TRUE(q.Push(Out("x")));
  bool pushed = true;
  std::thread writer([&] { pushed = q.Push(Out("y")); });
  std::thread reader([&] {
    // Waits for stderr, which never comes; Close must end the wait.
    while (!q.closed()) (void)q.Pop(StdioChannel::kStderr, milliseconds(50));
  });
  std::vector<StdioChunk> rest = q.Close();
  writer.join();
  reader.join();
  // The writer either got in before Close (and its chunk is in `rest`) or
  // was refused; nothing is lost either way.
  size_t total = rest.size() + (pushed ? 0 : 1);
  EXPECT_EQ(total, 2u);
}

}  // namespace
}  // namespace nv::plugin
