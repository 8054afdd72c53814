// Creates against an API that is busy or whose clock is not ours: with
// retries on, a create answered 502/503/504 or cut after it was sent is
// looked for before it goes out again, so it is made once and adopted when
// the API made it; and the look-up for a lost create's object compares the
// API's times with the API's own clock.
#include <gmock/gmock.h>

#include <algorithm>

#include "fixture.h"

namespace nv::nvtest {
namespace {

using ::testing::HasSubstr;

size_t Posts(const std::vector<std::string>& calls, const std::string& path) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), "POST " + path));
}

nvclient::SshkeyCreateRequest BusyKey(const std::string& name) {
  nvclient::SshkeyCreateRequest req;
  req.Name = name;
  req.Sshkey = kSshPublicKey;
  req.Labels = {"busy"};
  return req;
}

class CreateRetryTest : public ClientEmulatorTest {
 protected:
  // A client of the emulator that retries up to `retries` times, with
  // pauses of a millisecond or two.
  std::shared_ptr<const nvclient::Client> Retrying(int retries) const {
    nvclient::Config cfg = client_->config();
    cfg.http_client = std::make_shared<nvclient::HttpClient>();
    cfg.retry.max_retries = retries;
    cfg.retry.base_pause = std::chrono::milliseconds(2);
    return nvclient::NewClient(std::move(cfg));
  }

  std::vector<std::string> Keys() {
    nvclient::Sshkeys keys;
    EXPECT_TRUE(client_->GetSshkeyList(&keys).ok());
    std::vector<std::string> out;
    for (const auto& [uuid, p] : keys.List) out.push_back(uuid);
    return out;
  }
};

struct BusyCase {
  const char* what;
  json fault;    // on the first POST of the key
  size_t posts;  // that reached the API
};

TEST_F(CreateRetryTest, ABusyAnswerIsLookedForBeforeTheCreateGoesOutAgain) {
  const BusyCase cases[] = {
      {"503 before the API acted", {{"action", "fail"}, {"status", 503}, {"message", "busy"}}, 2},
      {"502 before the API acted",
       {{"action", "fail"}, {"status", 502}, {"message", "bad gateway"}},
       2},
      {"504 after the API acted", {{"action", "answer"}, {"status", 504}, {"when", "after"}}, 1},
      {"503 page after the API acted",
       {{"action", "answer"}, {"status", 503}, {"when", "after"}},
       1},
      {"connection cut after the API acted", {{"action", "drop"}, {"when", "after"}}, 1},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Control("POST", "/_emulator/reset").status, 204);
    auto client = Retrying(5);
    std::vector<nvclient::Server> servers;
    ASSERT_TRUE(client->GetServerList(&servers).ok());  // the API's clock is known
    json rule = c.fault;
    rule["method"] = "POST";
    rule["path"] = "/objects/sshkeys";
    AddFault(rule);
    ClearJournal();
    nvclient::CreateResponse answer;
    nv::Error e = client->CreateSshkey(BusyKey("busy"), &answer);
    ASSERT_TRUE(e.ok()) << e.message();
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(Posts(calls, "/objects/sshkeys"), c.posts);
    // The second POST came only after a listing showed nothing made.
    const auto first_post = std::find(calls.begin(), calls.end(), "POST /objects/sshkeys");
    ASSERT_NE(first_post, calls.end());
    EXPECT_EQ(*(first_post + 1), "GET /objects/sshkeys");
    EXPECT_EQ(Keys(), std::vector<std::string>{answer.ObjectUuid});
    EXPECT_TRUE(client->IsClaimed(answer.ObjectUuid));
  }
}

TEST_F(CreateRetryTest, WithoutRetriesABusyCreateFailsOnceAsBefore) {
  auto client = Retrying(0);
  AddFault({{"action", "fail"},
            {"method", "POST"},
            {"path", "/objects/sshkeys"},
            {"status", 503},
            {"message", "busy"}});
  ClearJournal();
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateSshkey(BusyKey("once"), &answer);
  EXPECT_EQ(e.http_status(), 503);
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /objects/sshkeys"});
  EXPECT_TRUE(answer.ObjectUuid.empty());
}

TEST_F(CreateRetryTest, AnApiThatStaysBusyEndsWithItsOwnErrorAndOneLookUpPerAttempt) {
  auto client = Retrying(2);
  AddFault({{"action", "fail"},
            {"method", "POST"},
            {"path", "/objects/sshkeys"},
            {"status", 503},
            {"message", "busy"},
            {"count", 0}});
  ClearJournal();
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateSshkey(BusyKey("never"), &answer);
  EXPECT_EQ(e.http_status(), 503);
  EXPECT_THAT(e.message(), HasSubstr("busy (after 3 attempts)"));
  const std::vector<std::string> want = {"POST /objects/sshkeys", "GET /objects/sshkeys",
                                         "POST /objects/sshkeys", "GET /objects/sshkeys",
                                         "POST /objects/sshkeys", "GET /objects/sshkeys"};
  EXPECT_EQ(Calls(), want);
  EXPECT_TRUE(Keys().empty());
}

// The last attempt may be the one that made it.
TEST_F(CreateRetryTest, AnObjectMadeByTheLastAttemptIsTakenOver) {
  auto client = Retrying(1);
  AddFault({{"action", "fail"},
            {"method", "POST"},
            {"path", "/objects/sshkeys"},
            {"status", 503},
            {"message", "busy"}});
  AddFault({{"action", "answer"},
            {"method", "POST"},
            {"path", "/objects/sshkeys"},
            {"status", 503},
            {"when", "after"}});
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateSshkey(BusyKey("last"), &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(Keys(), std::vector<std::string>{answer.ObjectUuid});
}

// A listing that fails is no "nothing made": the create is not sent blind.
TEST_F(CreateRetryTest, ALookUpThatFailsSendsNothingAgain) {
  auto client = Retrying(3);
  AddFault({{"action", "answer"},
            {"method", "POST"},
            {"path", "/objects/sshkeys"},
            {"status", 503},
            {"when", "after"}});
  AddFault({{"action", "answer"},
            {"method", "GET"},
            {"path", "/objects/sshkeys"},
            {"status", 200},
            {"count", 0}});
  ClearJournal();
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateSshkey(BusyKey("blind"), &answer);
  EXPECT_TRUE(e.IsOutcomeUnknown());
  EXPECT_THAT(e.message(), HasSubstr("looking for it failed too"));
  EXPECT_EQ(Posts(Calls(), "/objects/sshkeys"), 1u);
}

// The API's clock hours behind or ahead of ours: the object a lost create
// made is still found by its create_time, and an older twin still is not.
TEST_F(CreateRetryTest, ALostCreateIsFoundByTheApisOwnClock) {
  for (double offset : {-3 * 3600.0, -2.0, 0.0, 2.0, 5 * 3600.0}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(Control("POST", "/_emulator/reset").status, 204);
    ASSERT_EQ(Control("PATCH", "/_emulator/settings", {{"clock_offset", offset}}).status, 200);
    auto client = ClientWith(user_, token_);
    std::vector<nvclient::Server> servers;
    ASSERT_TRUE(client->GetServerList(&servers).ok());
    const auto api_now = client->ApiTimeAt(std::chrono::steady_clock::now());
    ASSERT_TRUE(api_now.has_value());
    const auto local_now = std::chrono::system_clock::now();
    EXPECT_NEAR(std::chrono::duration<double>(*api_now - local_now).count(), offset, 2.0);
    AddFault(
        {{"action", "drop"}, {"method", "POST"}, {"path", "/objects/sshkeys"}, {"when", "after"}});
    nvclient::CreateResponse answer;
    nv::Error e = client->CreateSshkey(BusyKey("skewed"), &answer);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(Keys(), std::vector<std::string>{answer.ObjectUuid});
  }
}

TEST_F(CreateRetryTest, AnOlderTwinByTheApisClockIsNotTakenOver) {
  ASSERT_EQ(Control("PATCH", "/_emulator/settings", {{"clock_offset", -7200}}).status, 200);
  // Ten minutes before now by the API's clock: two hours behind ours, so
  // by this machine's clock it would be long before the create.
  const auto api_then =
      std::chrono::system_clock::now() - std::chrono::hours(2) - std::chrono::minutes(10);
  const std::time_t t = std::chrono::system_clock::to_time_t(api_then);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  ASSERT_EQ(Control("POST", "/_emulator/objects/sshkeys",
                    {{"name", "twin"},
                     {"sshkey", kSshPublicKey},
                     {"labels", {"busy"}},
                     {"status", "active"},
                     {"create_time", stamp}})
                .status,
            201);
  // The create never reaches the API.
  AddFault({{"action", "drop"}, {"method", "POST"}, {"path", "/objects/sshkeys"}});
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey(BusyKey("twin"), &answer);
  EXPECT_TRUE(e.IsOutcomeUnknown());
  EXPECT_THAT(e.message(), HasSubstr("no SSH key that matches it has been found (yet); if one "
                                     "appears, it is the one."));
  EXPECT_TRUE(answer.ObjectUuid.empty());
}

}  // namespace
}  // namespace nv::nvtest
