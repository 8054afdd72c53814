// What the client makes of a platform that says no or does not finish:
// wrong credentials, injected failures with and without a message, failed
// request polls, and creates whose request never completes.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "fixture.h"

namespace nv::nvtest {
namespace {

// A client whose credentials the emulator does not take.
struct AuthCase {
  const char* what;
  std::string user;
  std::string token;
  int status;
  const char* reason;
  const char* message;
  // The emulator's own verdict on the headers, read from its journal, so a case checks both what
  // the client was told and what the server saw.
  const char* journal_auth;
};

// Tries a read and a create with each wrong pair, then uses the fixture's own client to see that
// nothing was made. The last loop looks for the real token in the log, which the wrong user case
// does send.
TEST_F(ClientEmulatorTest, WrongCredentialsAreRefusedAndNeverRecorded) {
  const char* wrong = "the X-Auth-UserId and X-Auth-Token headers do not match an API user";
  // The second token has the length of the real one and differs in its last character, so a
  // comparison that stops early would let it through.
  const AuthCase cases[] = {
      {"wrong token", user_, "not-the-token", 403, "Forbidden", wrong, "wrong"},
      {"token one letter off", user_, token_.substr(0, token_.size() - 1) + "#", 403, "Forbidden",
       wrong, "wrong"},
      {"wrong user", RandomUuid(), token_, 403, "Forbidden", wrong, "wrong"},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = ClientWith(c.user, c.token);
    // Emptied for each case, so that the journal holds just the list call and the create when it
    // is counted below.
    ClearJournal();
    std::vector<nvclient::Server> list;
    ExpectRequestError(other->GetServerList(&list), c.status, c.reason, c.message);
    EXPECT_TRUE(list.empty());

    nvclient::CreateResponse answer;
    nvclient::StorageCreateRequest req{10, kLocation, "nope", "", std::nullopt, {}};
    ExpectRequestError(other->CreateStorage(req, &answer), c.status, c.reason, c.message);
    EXPECT_TRUE(answer.ObjectUuid.empty() && answer.RequestUuid.empty());

    std::vector<Logged> journal = Journal();
    ASSERT_EQ(journal.size(), 2u);  // no request poll after a refused create
    for (const Logged& e : journal) {
      EXPECT_EQ(e.auth, c.journal_auth);
      EXPECT_EQ(e.status, c.status);
    }
  }
  std::vector<nvclient::Storage> storages;
  ASSERT_TRUE(client_->GetStorageList(&storages).ok());
  EXPECT_TRUE(storages.empty());
  for (const std::string& line : LogLines())
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
}

// The credential headers go on every request as they are configured, an
// empty token included (the platform then judges it wrong, not absent).
TEST_F(ClientEmulatorTest, AnEmptyTokenIsSentAsAnEmptyHeader) {
  // The user is the right one, which leaves the token as the sole reason for a refusal.
  auto other = ClientWith(user_, "");
  ClearJournal();
  nv::Error e = other->GetServerList(nullptr);
  ASSERT_FALSE(e.ok());
  std::vector<Logged> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The request has already been seen to fail and to arrive once; what is left open here is which
  // verdict the emulator gave.
  if (journal[0].auth == "missing") {
    // The client sends the empty header (checked on the wire in the client's
    // own tests); the emulator's HTTP library drops header lines whose value
    // is empty, so it cannot tell them from missing ones.
    GTEST_SKIP() << "emulator limit: an empty X-Auth-Token header reads as a missing one. Got: "
                 << e.message();
  }
  EXPECT_EQ(journal[0].auth, "wrong");
  ExpectRequestError(e, 403, "Forbidden",
                     "the X-Auth-UserId and X-Auth-Token headers do not match an API user");
}

TEST_F(ClientEmulatorTest, InjectedFailuresCarryTheirStatusAndMessage) {
  // Made before the rules are added. Their path ends in a slash and so covers the storage's own
  // address, which has the UUID after it.
  const std::string st = NewStorage("disk");
  AddFault({{"action", "fail"},
            {"method", "GET"},
            {"path", "/objects/storages/"},
            {"status", 500},
            {"message", "backend exploded"}});
  nvclient::Storage got;
  // A leftover value, to show that a failed read empties the caller's struct instead of leaving
  // old data that looks like an answer.
  got.Properties.Name = "stale";
  ExpectRequestError(client_->GetStorage(st, &got), 500, "Internal Server Error",
                     "backend exploded");
  EXPECT_TRUE(got.Properties.Name.empty());
  ASSERT_TRUE(client_->GetStorage(st, &got).ok());  // the rule took one request
  EXPECT_EQ(got.Properties.Name, "disk");

  // A failure with an empty message still says what happened.
  AddFault({{"action", "fail"},
            {"method", "DELETE"},
            {"path", "/objects/storages/"},
            {"status", 502},
            {"message", ""}});
  nv::Error e = client_->DeleteStorage(st);
  EXPECT_EQ(e.http_status(), 502);
  EXPECT_EQ(e.status_text(), "Bad Gateway");
  // The fallback text carries the number 502, while the words Bad Gateway are found in status_text
  // alone.
  EXPECT_EQ(e.message(), "[Error] statuscode 502 returned: no error message received from server");
  ASSERT_TRUE(client_->GetStorage(st, &got).ok());  // still there
}

// The rule's count of 2 is used up by the two attempts of the loop, so the create made by
// NewNetwork afterwards is the first to get through. Had a refused create made a network after
// all, the list would hold more than two.
TEST_F(ClientEmulatorTest, ARefusedCreateAnswersNothingAndMakesNothing) {
  AddFault({{"action", "fail"},
            {"method", "POST"},
            {"path", "/objects/networks"},
            {"count", 2},
            {"status", 503},
            {"message", "maintenance"}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    nvclient::CreateResponse answer;
    // Must be gone after the refusal; a caller could otherwise take the old UUID for the new
    // network's.
    answer.ObjectUuid = "stale";
    ExpectRequestError(client_->CreateNetwork({"lan", {}, kLocation, false}, &answer), 503,
                       "Service Unavailable", "maintenance");
    EXPECT_TRUE(answer.ObjectUuid.empty() && answer.RequestUuid.empty());
  }
  const std::string made = NewNetwork("lan");
  std::vector<nvclient::Network> list;
  ASSERT_TRUE(client_->GetNetworkList(&list).ok());
  EXPECT_EQ(list.size(), 2u);  // the public one and the one that got through
  for (const Logged& e : Journal()) {
    EXPECT_NE(e.path, "/requests/") << "polled after a refused create";
  }
  EXPECT_FALSE(made.empty());
}

// The create itself succeeds and the first three polls of its request get a 500. The client has to
// keep polling until the fourth, which is answered, and then report success.
TEST_F(ClientEmulatorTest, FailedRequestPollsAreNoVerdictOnTheCreate) {
  AddFault({{"action", "fail"},
            {"method", "GET"},
            {"path", "/requests/"},
            {"count", 3},
            {"status", 500},
            {"message", "poll broke"}});
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey({"key", kSshPublicKey, {}}, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  std::vector<int> polls;
  for (const Logged& l : Journal()) {
    if (l.path == "/requests/" + answer.RequestUuid) polls.push_back(l.status);
  }
  // Fixes order and number: three failures, one good answer, and no further poll once the request
  // is known to be done.
  EXPECT_THAT(polls, ::testing::ElementsAre(500, 500, 500, 200));
}

// A create whose request never completes: the answer still names the new
// object, the error is the wait's timeout, and the object is there,
// provisioning, until the request is released.
struct StallCase {
  const char* kind;
  const char* path;  // of the create
  // Both calls are wrapped to one signature, so a single loop can drive kinds whose request,
  // response and property types differ.
  std::function<nv::Error(const nvclient::Client&, nvclient::CreateResponse*)> create;
  std::function<nv::Error(const nvclient::Client&, const std::string&, std::string* status)> read;
};

// Each case stalls one create, checks the timeout and the half-made object, then marks the request
// done and sees the object become active.
TEST_F(ClientEmulatorTest, ACreateLeftNeverDoneAnswersWithTheWaitsTimeout) {
  using C = const nvclient::Client&;
  using S = const std::string&;
  // Returns the create for one address family. The inner lambda copies family because it runs
  // after this call has returned.
  auto ip = [](int64_t family) {
    return [family](C c, nvclient::CreateResponse* out) {
      nvclient::IpCreateResponse r;
      // The response has a type of its own, so its two UUIDs are moved into the common one. This
      // happens on an error too, since the timed-out create is checked by those UUIDs.
      nv::Error e = c.CreateIp({"", family, kLocation, false, "", {}}, &r);
      *out = nvclient::CreateResponse{r.ObjectUuid, r.RequestUuid, ""};
      return e;
    };
  };
  auto read_ip = [](C c, S u, std::string* status) {
    nvclient::Ip r;
    nv::Error e = c.GetIp(u, &r);
    *status = r.Properties.Status;
    return e;
  };
  // Addresses appear twice, once per family, with the same path and the same reader.
  const StallCase cases[] = {
      {"server", "/objects/servers",
       [](C c, nvclient::CreateResponse* out) {
         return c.CreateServer({"s", 2, 1, kLocation, "", "", {}, {}}, out);
       },
       [](C c, S u, std::string* status) {
         nvclient::Server r;
         nv::Error e = c.GetServer(u, &r);
         *status = r.Properties.Status;
         return e;
       }},
      {"storage", "/objects/storages",
       [](C c, nvclient::CreateResponse* out) {
         return c.CreateStorage({10, kLocation, "d", "", std::nullopt, {}}, out);
       },
       [](C c, S u, std::string* status) {
         nvclient::Storage r;
         nv::Error e = c.GetStorage(u, &r);
         *status = r.Properties.Status;
         return e;
       }},
      {"network", "/objects/networks",
       [](C c, nvclient::CreateResponse* out) {
         return c.CreateNetwork({"n", {}, kLocation, false}, out);
       },
       [](C c, S u, std::string* status) {
         nvclient::Network r;
         nv::Error e = c.GetNetwork(u, &r);
         *status = r.Properties.Status;
         return e;
       }},
      {"ipv4", "/objects/ips", ip(4), read_ip},
      {"ipv6", "/objects/ips", ip(6), read_ip},
      {"sshkey", "/objects/sshkeys",
       [](C c, nvclient::CreateResponse* out) {
         return c.CreateSshkey({"k", kSshPublicKey, {}}, out);
       },
       [](C c, S u, std::string* status) {
         nvclient::Sshkey r;
         nv::Error e = c.GetSshkey(u, &r);
         *status = r.Properties.Status;
         return e;
       }},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.kind);
    // Without a count the rule takes one request, so each case adds its own and none is left over
    // for the next.
    AddFault({{"action", "stall"}, {"method", "POST"}, {"path", c.path}});
    nvclient::CreateResponse answer;
    nv::Error e = c.create(*client_, &answer);
    // Asserted rather than expected, as the reads and the release below build on both UUIDs.
    ASSERT_FALSE(answer.ObjectUuid.empty());
    ASSERT_FALSE(answer.RequestUuid.empty());
    EXPECT_EQ(e.message(),
              "Timeout reached when waiting for request " + answer.RequestUuid + " to complete");
    // The platform refused nothing; the client merely stopped waiting, and callers can tell the
    // two apart by this.
    EXPECT_FALSE(e.IsRequestError());

    std::string status;
    ASSERT_TRUE(c.read(*client_, answer.ObjectUuid, &status).ok());
    EXPECT_EQ(status, "in-provisioning");
    ASSERT_EQ(
        Control("PATCH", "/_emulator/requests/" + answer.RequestUuid, {{"status", "done"}}).status,
        204);
    // A wait that timed out can be taken up again with the request's UUID, and it succeeds now
    // that the request is done.
    nv::Error waited = client_->WaitForRequestCompletion(answer.RequestUuid);
    EXPECT_TRUE(waited.ok()) << waited.message();
    // Read again because the object's status follows its request: in-provisioning before the
    // release, active after it.
    ASSERT_TRUE(c.read(*client_, answer.ObjectUuid, &status).ok());
    EXPECT_EQ(status, "active");
  }
}

}  // namespace
}  // namespace nv::nvtest
