// Many threads share one Client: every request succeeds, its answer reaches
// the right caller, and the shared cache keeps connections to one per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_api.h"

namespace {

TEST(ConcurrencyTest, ThreadsShareOneClientAndReuseConnections) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  nvtest::FakeApi api;
  for (int t = 0; t < kThreads; ++t) {
    std::string id = "k" + std::to_string(t);
    api.On("GET", "/objects/sshkeys/" + id, 200, R"({"sshkey":{"object_uuid":")" + id + "\"}}");
  }
  auto http = std::make_shared<nvclient::HttpClient>();
  auto client = nvclient::NewClient(api.MakeConfig(http));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string id = "k" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        nvclient::Sshkey key;
        if (!client->GetSshkey(id, &key).ok() || key.Properties.ObjectUuid != id) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(api.count(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_GE(http->connections_opened(), 1);
  EXPECT_LE(http->connections_opened(), kThreads);
}

TEST(ConcurrencyTest, SequentialRequestsUseOneConnection) {
  nvtest::FakeApi api;
  api.On("DELETE", "/objects/ips/x", 204, "");
  auto http = std::make_shared<nvclient::HttpClient>();
  auto client = nvclient::NewClient(api.MakeConfig(http));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->DeleteIp("x").ok());
  EXPECT_EQ(http->connections_opened(), 1);
}

}  // namespace
