// Many threads share one Client: every request succeeds, its answer reaches
// the right caller, and pooled transfers keep connections to one per thread
// without carrying anything of one request over into the next.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_api.h"

namespace {

TEST(ConcurrencyTest, ThreadsShareOneClientAndReuseConnections) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  nv::nvtest::FakeApi api;
  for (int t = 0; t < kThreads; ++t) {
    std::string id = "k" + std::to_string(t);
    api.On("GET", "/objects/sshkeys/" + id, 200, R"({"sshkey":{"object_uuid":")" + id + "\"}}");
  }
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string id = "k" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        nv::nvclient::Sshkey key;
        if (!client->GetSshkey(id, &key).ok() || key.Properties.ObjectUuid != id) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(api.Calls().size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_GE(http->connections_opened(), 1);
  EXPECT_LE(http->connections_opened(), kThreads);
}

TEST(ConcurrencyTest, SequentialRequestsUseOneConnection) {
  nv::nvtest::FakeApi api;
  api.On("DELETE", "/objects/ips/x", 204, "");
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->DeleteIp("x").ok());
  EXPECT_EQ(http->connections_opened(), 1);
}

// A transfer goes back to the pool after each request and serves the next
// one on the same connection: a body, a method or a length of the earlier
// request must not stick to it.
TEST(ConcurrencyTest, ReusedTransfersCarryNothingOver) {
  nv::nvtest::FakeApi api;
  api.On("PATCH", "/objects/sshkeys/k", 204, "");
  api.On("DELETE", "/objects/sshkeys/k", 204, "");
  api.On("GET", "/objects/sshkeys/k", 200, R"({"sshkey":{"name":"n","object_uuid":"k"}})");
  api.On("POST", "/objects/servers/s/ips", 204, "");
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  nv::nvclient::SshkeyUpdateRequest change;
  change.Name = "renamed";
  ASSERT_TRUE(client->UpdateSshkey("k", change).ok());
  ASSERT_TRUE(client->DeleteSshkey("k").ok());
  ASSERT_TRUE(client->GetSshkey("k", nullptr).ok());
  ASSERT_TRUE(client->LinkIp("s", "ip").ok());
  ASSERT_TRUE(client->GetSshkey("k", nullptr).ok());
  auto got = api.Calls();
  ASSERT_EQ(got.size(), 5u);
  const std::pair<const char*, const char*> want[] = {
      {"PATCH", "{\"name\":\"renamed\",\"labels\":[]}\n"},
      {"DELETE", ""},
      {"GET", ""},
      {"POST", "{\"object_uuid\":\"ip\"}\n"},
      {"GET", ""},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, want[i].first);
    EXPECT_EQ(got[i].body, want[i].second);
    const std::string length = got[i].Header("Content-Length");
    if (got[i].body.empty()) {
      EXPECT_TRUE(length.empty() || length == "0") << length;
    } else {
      EXPECT_EQ(length, std::to_string(got[i].body.size()));
    }
  }
  // The delete and the reads share one connection; the change and the link
  // each go out on a connection of their own, which libcurl never resends.
  EXPECT_EQ(http->connections_opened(), 3);
}

// Threads that mix bodies and methods on one client: each request reaches
// the API with its own body, whichever pooled transfer carried it.
TEST(ConcurrencyTest, ConcurrentBodiesStayWithTheirRequests) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  nv::nvtest::FakeApi api;
  for (int t = 0; t < kThreads; ++t) {
    api.On("PATCH", "/objects/networks/n" + std::to_string(t), 204, "");
    api.On("DELETE", "/objects/networks/n" + std::to_string(t), 204, "");
  }
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string id = "n" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        nv::nvclient::NetworkUpdateRequest change;
        change.Name = id + "-" + std::to_string(i);
        if (!client->UpdateNetwork(id, change).ok()) ++failures;
        if (!client->DeleteNetwork(id).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto got = api.Calls();
  ASSERT_EQ(got.size(), static_cast<size_t>(2 * kThreads * kPerThread));
  for (const auto& r : got) {
    const std::string id = r.path.substr(r.path.rfind('/') + 1);
    if (r.method == "DELETE") {
      EXPECT_EQ(r.body, "") << r.path;
    } else {
      ASSERT_EQ(r.method, "PATCH");
      EXPECT_EQ(r.body.rfind("{\"name\":\"" + id + "-", 0), 0u) << r.path << " " << r.body;
    }
  }
  // The deletes share at most one connection per thread; every change has
  // one of its own.
  EXPECT_LE(http->connections_opened(), kThreads + kThreads * kPerThread);
}

}  // namespace
