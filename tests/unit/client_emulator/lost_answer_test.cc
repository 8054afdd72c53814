// What the client makes of answers that get lost or broken on the way: a
// create is never sent twice, the object of a create whose answer was lost
// is found (or named, when that is not certain), and no answer may take too
// long, grow too large or be no record where a record is needed.
#include <gmock/gmock.h>

#include <thread>

#include "fixture.h"
#include "nvclient/recover.h"

namespace nv::nvtest {
namespace {

using ::testing::HasSubstr;

size_t Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// A client of the fixture's emulator with other bounds.
std::shared_ptr<const nvclient::Client> Bounded(const std::string& url, const std::string& user,
                                                const std::string& token,
                                                std::chrono::milliseconds timeout,
                                                uint64_t max_bytes) {
  nvclient::Config cfg;
  cfg.api_url = url;
  cfg.user_uuid = user;
  cfg.api_token = token;
  cfg.http_client = std::make_shared<nvclient::HttpClient>();
  cfg.timings = TestTimings();
  cfg.request_timeout = timeout;
  cfg.max_answer_bytes = max_bytes;
  return nvclient::NewClient(std::move(cfg));
}

nvclient::SshkeyCreateRequest Key(const std::string& name) {
  nvclient::SshkeyCreateRequest req;
  req.Name = name;
  req.Sshkey = kSshPublicKey;
  req.Labels = {"a", "b"};
  return req;
}

// The regression: the connection of an earlier request is reused and dies
// after the API took the create; libcurl used to send the create again.
TEST_F(ClientEmulatorTest, ACreateWhoseAnswerIsLostIsSentOnceAndTakenOver) {
  std::vector<nvclient::Server> servers;
  ASSERT_TRUE(client_->GetServerList(&servers).ok());  // leaves a live connection
  AddFault(
      {{"action", "drop"}, {"method", "POST"}, {"path", "/objects/sshkeys"}, {"when", "after"}});
  ClearJournal();
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey(Key("lost"), &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(Count(Calls(), "POST /objects/sshkeys"), 1u);
  nvclient::Sshkeys keys;
  ASSERT_TRUE(client_->GetSshkeyList(&keys).ok());
  ASSERT_EQ(keys.List.size(), 1u);
  EXPECT_EQ(answer.ObjectUuid, keys.List.begin()->first);
  EXPECT_TRUE(client_->IsClaimed(answer.ObjectUuid));
  bool warned = false;
  for (const std::string& line : LogLines()) {
    warned |= line.find("[WARN]") != std::string::npos &&
              line.find(answer.ObjectUuid) != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

// The transport's own verdicts: a request that changes something is not
// resent and its failure says the outcome is unknown; one that cannot have
// been sent is a plain failure.
TEST_F(ClientEmulatorTest, TransportFailuresTellWhetherTheRequestMayHaveActed) {
  nvclient::HttpClient http;
  nvclient::HttpRequest get{"GET", server_->url() + "/_emulator/health", {}, ""};
  nvclient::HttpResponse out;
  ASSERT_TRUE(http.Send(get, &out).ok());  // a live connection for the POST to find
  AddFault({{"action", "drop"}, {"method", "POST"}, {"when", "after"}});
  nvclient::HttpRequest post{"POST",
                             server_->url() + "/objects/networks",
                             {{"X-Auth-UserId", user_}, {"X-Auth-Token", token_}},
                             R"({"name":"n","location_uuid":")" + std::string(kLocation) + "\"}"};
  ClearJournal();
  nv::Error e = http.Send(post, &out);
  EXPECT_TRUE(e.IsOutcomeUnknown()) << e.message();
  EXPECT_THAT(e.message(), HasSubstr("the API may have carried it out"));
  EXPECT_EQ(Count(Calls(), "POST /objects/networks"), 1u);

  nvclient::HttpRequest refused{"POST", "http://127.0.0.1:1/objects/networks", {}, "{}"};
  e = http.Send(refused, &out);
  EXPECT_FALSE(e.ok());
  EXPECT_FALSE(e.IsOutcomeUnknown()) << e.message();
}

struct RecoveryCase {
  const char* what;
  int twins_after;      // objects like the create's, made after it was sent
  bool claim_one;       // one of them belongs to another resource
  bool older_twin;      // an object like it, made well before
  const char* outcome;  // "taken" or the error text expected
  size_t named;         // candidates named in the error
};

TEST_F(ClientEmulatorTest, ALostCreateTakesOverOnlyOneUnclaimedNewObject) {
  const RecoveryCase cases[] = {
      {"none made", 0, false, false, "no SSH key that matches it has been found", 0},
      {"only an older one", 0, false, true, "no SSH key that matches it has been found", 0},
      {"one of two claimed", 2, true, false, "taken", 0},
      {"two unclaimed", 2, false, false, "2 objects match it", 2},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Control("POST", "/_emulator/reset").status, 204);
    auto client = ClientWith(user_, token_);
    if (c.older_twin) {
      ASSERT_EQ(Control("POST", "/_emulator/objects/sshkeys",
                        {{"name", "twin"},
                         {"sshkey", kSshPublicKey},
                         {"labels", {"b", "a"}},
                         {"status", "active"},
                         {"create_time", "2020-01-01T00:00:00Z"}})
                    .status,
                201);
    }
    std::vector<std::string> made;
    for (int i = 0; i < c.twins_after; ++i) {
      json answer = Control("POST", "/_emulator/objects/sshkeys",
                            {{"name", "twin"},
                             {"sshkey", kSshPublicKey},
                             {"labels", {"b", "a"}},
                             {"status", "active"},
                             {"create_time", "2099-01-01T00:00:00Z"}})
                        .body;
      made.push_back(answer["object_uuid"]);
    }
    if (c.claim_one) client->Claim(made[0]);
    // The create itself never reaches the API.
    AddFault({{"action", "drop"}, {"method", "POST"}, {"path", "/objects/sshkeys"}});
    nvclient::CreateResponse answer;
    nv::Error e = client->CreateSshkey(Key("twin"), &answer);
    if (std::string(c.outcome) == "taken") {
      ASSERT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(answer.ObjectUuid, made[1]);
      continue;
    }
    EXPECT_TRUE(e.IsOutcomeUnknown());
    EXPECT_THAT(e.message(), HasSubstr("The create of the SSH key may have happened"));
    EXPECT_THAT(e.message(), HasSubstr(c.outcome));
    EXPECT_EQ(e.object_ids().size(), c.named);
    for (const std::string& uuid : e.object_ids()) EXPECT_THAT(e.message(), HasSubstr(uuid));
    EXPECT_TRUE(answer.ObjectUuid.empty());
  }
}

TEST_F(ClientEmulatorTest, AnAnswerAboveTheCapIsRefused) {
  auto small = Bounded(server_->url(), user_, token_, std::chrono::seconds(30), 4096);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    AddFault({{"action", "oversize"}, {"method", "GET"}, {"bytes", 100000}, {"chunked", chunked}});
    std::vector<nvclient::Server> list;
    nv::Error e = small->GetServerList(&list);
    EXPECT_THAT(e.message(), HasSubstr("GET \"" + server_->url() + "/objects/servers\""));
    EXPECT_THAT(e.message(), HasSubstr("the answer is larger than 4 KiB"));
  }
  // Below the cap the same document is read: a list read finds it is no
  // list, and a delete, which needs no record, takes it.
  AddFault({{"action", "oversize"}, {"method", "GET"}, {"bytes", 4000}});
  std::vector<nvclient::Server> list;
  nv::Error e = small->GetServerList(&list);
  EXPECT_THAT(e.message(), HasSubstr("not the record expected (no \"servers\" object"));
  EXPECT_THAT(e.message(), HasSubstr("4000 bytes, starting \"{\\\"padding\\\":\\\"xxx"));
  AddFault({{"action", "oversize"}, {"method", "DELETE"}, {"bytes", 4000}});
  EXPECT_TRUE(small->DeleteSshkey("any").ok());
}

TEST_F(ClientEmulatorTest, ATricklingAnswerEndsAtTheRequestTimeout) {
  auto quick = Bounded(server_->url(), user_, token_, std::chrono::milliseconds(1500), 1 << 20);
  AddFault({{"action", "trickle"}, {"method", "GET"}, {"bytes_per_second", 2}});
  const auto started = std::chrono::steady_clock::now();
  std::vector<nvclient::Server> list;
  nv::Error e = quick->GetServerList(&list);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_THAT(e.message(), HasSubstr("GET \"" + server_->url() + "/objects/servers\""));
  EXPECT_THAT(e.message(), HasSubstr("no complete answer within 1.5s"));
  EXPECT_FALSE(e.IsOutcomeUnknown());  // a read changes nothing
}

TEST_F(ClientEmulatorTest, SuccessAnswersThatAreNoRecord) {
  struct Case {
    const char* what;
    json fault;
    const char* expected;
  };
  const Case cases[] = {
      {"an HTML page", {{"action", "answer"}}, "content type \"text/html\""},
      {"an empty body",
       {{"action", "answer"}, {"body", ""}, {"content_type", "application/json"}},
       "an empty body"},
      {"truncated JSON",
       {{"action", "answer"}, {"body", "{\"servers\": {"}, {"content_type", "application/json"}},
       "starting \"{\\\"servers\\\": {\""},
      {"an echoed token",
       {{"action", "answer"}, {"body", "<p>bad token " + token_ + "</p>"}},
       "bad token ********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json probe = c.fault;
    probe["method"] = "GET";
    AddFault(probe);
    nv::Error e = client_->ProbeCredentials();
    EXPECT_THAT(e.message(), HasSubstr("is not the record expected"));
    EXPECT_THAT(e.message(), HasSubstr(c.expected));
    EXPECT_THAT(e.message(), ::testing::Not(HasSubstr(token_)));

    json create = c.fault;
    create["method"] = "POST";
    AddFault(create);
    ClearJournal();
    nvclient::CreateResponse answer;
    e = client_->CreateSshkey(Key(std::string("garbage ") + c.what), &answer);
    EXPECT_TRUE(e.IsOutcomeUnknown()) << e.message();
    EXPECT_THAT(e.message(), HasSubstr(c.expected));
    for (const std::string& call : Calls())
      EXPECT_THAT(call, ::testing::Not(HasSubstr("/requests/")));
  }
  // A create answer without the request's UUID is no record either.
  AddFault({{"action", "answer"},
            {"method", "POST"},
            {"content_type", "application/json"},
            {"body", R"({"object_uuid": "0b7e4a2c-1111-4222-8333-944455556666"})"}});
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey(Key("half"), &answer);
  EXPECT_THAT(e.message(), HasSubstr("(no request_uuid)"));
  EXPECT_TRUE(client_->ProbeCredentials().ok());
}

}  // namespace
}  // namespace nv::nvtest
