// One Client shared by many threads against one emulator, the way the host
// runs ten operations at once: every thread's objects come back as that
// thread made them, and nothing is lost or left behind. Also run under
// ThreadSanitizer.
#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "fixture.h"

namespace nv::nvtest {
namespace {

// Thread numbers run from 0 to 9 and feed the sizes below: storages get capacities 10 to 19 and
// servers 1 to 10 cores, no two alike.
constexpr int kThreads = 10;

// What one thread saw; checked on the test thread.
struct Outcome {
  std::vector<std::string> failures;
  std::string server;
  std::string storage;
};

// Notes a failure instead of asserting, so a life goes on to its deletes after a failed check.
void Expect(Outcome* out, bool ok, const std::string& what) {
  if (!ok) out->failures.push_back(what);
}

// Builds, changes, reads back and deletes one server and one storage. Names, labels and sizes come
// from n: thread 3 has tag t3, capacity 13 and 4 cores, so another thread's data shows up as a
// mismatch.
void OneLife(const nvclient::Client& c, int n, Outcome* out) {
  const std::string tag = "t" + std::to_string(n);
  nvclient::CreateResponse st;
  nv::Error e = c.CreateStorage({10 + n, kLocation, "disk-" + tag, "", std::nullopt, {tag}}, &st);
  Expect(out, e.ok(), "create storage: " + e.message());
  nvclient::CreateResponse sv;
  e = c.CreateServer({"web-" + tag, 2, 1 + n, kLocation, "", "", {tag}, {}}, &sv);
  Expect(out, e.ok(), "create server: " + e.message());
  // Kept before the early return, so the test thread can compare UUIDs even when a life is cut
  // short.
  out->server = sv.ServerUuid;
  out->storage = st.ObjectUuid;
  if (!out->failures.empty()) return;

  Expect(out, c.LinkStorage(sv.ServerUuid, st.ObjectUuid, nvclient::BootDevice::kYes).ok(), "link");
  Expect(out, c.UpdateStorage(st.ObjectUuid, {"", {tag, "changed"}, 0}).ok(), "update storage");
  Expect(out, c.StartServer(sv.ServerUuid).ok(), "start");
  nvclient::Server server;
  Expect(out, c.GetServer(sv.ServerUuid, &server).ok(), "get server");
  const nvclient::ServerProperties& p = server.Properties;
  Expect(out, p.Name == "web-" + tag && p.Cores == 1 + n && p.Power, "server as made: " + p.Name);
  // The size test comes first because it guards the index into Storages.
  Expect(out,
         p.Relations.Storages.size() == 1 && p.Relations.Storages[0].ObjectUuid == st.ObjectUuid &&
             p.Relations.Storages[0].Capacity == 10 + n,
         "server holds its own storage only");
  nvclient::Storage storage;
  Expect(out, c.GetStorage(st.ObjectUuid, &storage).ok(), "get storage");
  Expect(out,
         storage.Properties.Name == "disk-" + tag &&
             storage.Properties.Labels == std::vector<std::string>{tag, "changed"},
         "storage as changed: " + storage.Properties.Name);
  Expect(out, c.ShutdownServer(sv.ServerUuid).ok(), "shutdown");
  Expect(out, c.UnlinkStorage(sv.ServerUuid, st.ObjectUuid).ok(), "unlink");
  Expect(out, c.DeleteServer(sv.ServerUuid).ok(), "delete server");
  Expect(out, c.DeleteStorage(st.ObjectUuid).ok(), "delete storage");
  Expect(out, c.GetStorage(st.ObjectUuid, nullptr).IsNotFound(), "storage gone");
}

TEST_F(ClientEmulatorTest, ConcurrentOperationsOnOneClientKeepEveryObjectApart) {
  // Sized before any thread starts: each thread holds a pointer to its own element, which needs no
  // lock but must not move.
  std::vector<Outcome> outcomes(kThreads);
  {
    // Leaving this block joins the threads, so the outcomes are complete when they are read below.
    std::vector<std::jthread> threads;
    for (int n = 0; n < kThreads; ++n) {
      threads.emplace_back([this, n, &outcomes] { OneLife(*client_, n, &outcomes[n]); });
    }
  }
  std::set<std::string> uuids;
  for (int n = 0; n < kThreads; ++n) {
    SCOPED_TRACE(n);
    EXPECT_THAT(outcomes[n].failures, ::testing::IsEmpty());
    uuids.insert(outcomes[n].server);
    uuids.insert(outcomes[n].storage);
  }
  // Ten threads give 20 UUIDs. Two failed creates would leave the same empty string twice, which
  // lowers the count as well.
  EXPECT_EQ(uuids.size(), 2u * kThreads);  // no UUID handed out twice
  std::vector<nvclient::Server> servers;
  std::vector<nvclient::Storage> storages;
  ASSERT_TRUE(client_->GetServerList(&servers).ok());
  ASSERT_TRUE(client_->GetStorageList(&storages).ok());
  EXPECT_TRUE(servers.empty());
  EXPECT_TRUE(storages.empty());
  for (const Logged& e : Journal()) EXPECT_EQ(e.auth, "ok") << e.method << " " << e.path;
}

}  // namespace
}  // namespace nv::nvtest
