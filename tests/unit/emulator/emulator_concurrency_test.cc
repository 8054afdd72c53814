// Many threads creating, reading, attaching and deleting at once, as the host
// does with its ten parallel operations: nothing may be lost or mixed up.
#include <thread>

#include "emulator_test_support.h"

namespace nv::emulator::testing {
namespace {

using Concurrency = EmulatorFixture;

TEST_F(Concurrency, ParallelCreatesAndDeletesKeepEveryObjectApart) {
  constexpr int kThreads = 10;
  constexpr int kRounds = 30;
  std::vector<std::thread> threads;
  // Each thread appends to its own inner vector, so no lock is needed. The outer vector gets its
  // full size before the first thread starts and never moves.
  std::vector<std::vector<std::string>> kept(kThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The references stay valid since
    // all threads are joined before the locals end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        Json sbody{{"capacity", 1 + i}, {"location_uuid", kDefaultLocation}, {"name", name}};
        HttpResponse c = Call("POST", "/objects/storages", sbody.dump());
        std::optional<Json> answer = ParseJson(c.body);
        // Problems are counted in an atomic: a fatal assertion would only leave this lambda, not
        // the test.
        if (c.status != 202 || !answer) {
          ++failures;
          continue;
        }
        std::string storage = (*answer)["object_uuid"];
        Json server_body{{"name", name},
                         {"memory", 1},
                         {"cores", 1},
                         {"location_uuid", kDefaultLocation},
                         {"relations", {{"storages", {{{"storage_uuid", storage}}}}}}};
        std::optional<Json> sanswer =
            ParseJson(Call("POST", "/objects/servers", server_body.dump()).body);
        std::string server = sanswer ? sanswer->value("server_uuid", "") : "";
        std::optional<Json> read = ParseJson(Call("GET", "/objects/servers/" + server).body);
        if (!read || (*read)["server"]["name"] != name ||
            (*read)["server"]["relations"]["storages"][0]["object_uuid"] != storage) {
          ++failures;
        }
        // The server goes first, because an attached storage cannot be deleted. Of rounds 0 to 29,
        // the 15 even ones are deleted and the 15 odd ones kept, so 10 threads leave 10 x 30 / 2 =
        // 150 of each kind.
        if (i % 2 == 0) {
          if (Call("DELETE", "/objects/servers/" + server).status != 204 ||
              Call("DELETE", "/objects/storages/" + storage).status != 204) {
            ++failures;
          }
        } else {
          kept[t].push_back(storage);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Json storages = CallJson("GET", "/objects/storages")["storages"];
  EXPECT_EQ(storages.size(), static_cast<size_t>(kThreads * kRounds / 2));
  Json servers = CallJson("GET", "/objects/servers")["servers"];
  EXPECT_EQ(servers.size(), static_cast<size_t>(kThreads * kRounds / 2));
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& uuid : kept[t]) {
      ASSERT_TRUE(storages.contains(uuid));
      // rfind with position 0 tests for a prefix: a uuid kept by thread 3 must have a name
      // starting with "t3-", or records were mixed up.
      EXPECT_EQ(storages[uuid]["name"].get<std::string>().rfind("t" + std::to_string(t) + "-", 0),
                0u);
      EXPECT_EQ(storages[uuid]["relations"]["servers"].size(), 1u);
    }
  }
  Json journal = ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"];
  for (const Json& e : journal)
    EXPECT_NE(e["status"], 0) << "every journal entry gets its answer's status";
}

}  // namespace
}  // namespace nv::emulator::testing
