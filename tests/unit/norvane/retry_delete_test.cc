// The retried delete of storages, networks and addresses, on a fake clock:
// refusals are tried again within the timeout, a 404 ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "norvane/common.h"
#include "nvclient/client.h"
#include "support/fake_clock.h"

namespace nv::norvane {
namespace {

using std::chrono::milliseconds;

using testsupport::FakeClock;

// A provider instance's client whose pauses run on `clock`; it sends nothing.
nvclient::Client ClientOn(FakeClock& clock) {
  nvclient::Config cfg;
  cfg.clock = &clock;
  return nvclient::Client(std::move(cfg));
}

nv::Error Refused(int status) {
  return nv::Error::Request(status, "", "busy",
                            "[Error] statuscode " + std::to_string(status) + " returned: busy");
}

TEST(RetryDeleteTest, Outcomes) {
  struct Case {
    const char* name;
    std::vector<nv::Error> answers;  // the last one repeats
    bool ok;
    size_t attempts;  // 0: until the timeout
    std::string error;
  };
  const std::vector<Case> cases = {
      {"accepted at once", {nv::Error()}, true, 1, ""},
      {"already gone", {Refused(404)}, true, 1, ""},
      {"gone after a refusal", {Refused(409), Refused(404)}, true, 2, ""},
      {"refused, then accepted", {Refused(409), Refused(500), nv::Error()}, true, 3, ""},
      {"refused every time", {Refused(409)}, false, 0, "[Error] statuscode 409 returned: busy"},
      {"transport error every time",
       {nv::Error::Failure("connection refused")},
       false,
       0,
       "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    size_t calls = 0;
    nv::Error err = RetryDelete(ClientOn(clock), std::chrono::minutes(3), [&] {
      const nv::Error& answer = c.answers[std::min(calls, c.answers.size() - 1)];
      ++calls;
      return answer;
    });
    EXPECT_EQ(err.ok(), c.ok);
    EXPECT_EQ(err.message(), c.error);
    if (c.attempts != 0) {
      EXPECT_EQ(calls, c.attempts);
    } else {
      // 0.5+1+2+4+8 s, then 10 s each until 180 s have passed.
      milliseconds total{0};
      for (auto s : clock.sleeps()) total += s;
      EXPECT_EQ(total, std::chrono::minutes(3));
      EXPECT_GT(calls, 10u);
    }
  }
}

// A refusal while a server holds the object: waiting helps only when that
// server is going away at the same time, in the same provider instance.
TEST(RetryDeleteTest, HeldObjects) {
  const Holder web{"9c1d2e3f-0000-4a5b-8c6d-7e8f9a0b1c2d", "web"};
  struct Case {
    const char* name;
    bool server_deleting;     // a delete of `web` runs in this provider instance
    bool read_fails;          // the object's record cannot be read
    bool held;                // the record names `web` as holder
    bool final;               // ends after the second refusal
    bool deletion_late = false;  // the server's delete starts after the first refusal
    bool other_instance_deleting = false;  // a delete of `web` runs in another instance
  };
  const std::vector<Case> cases = {
      {"held by a server that stays", false, false, true, true},
      {"held by a server being deleted", true, false, true, false},
      {"held by a server whose delete starts just after", true, false, true, false, true},
      {"refused but held by nobody", false, false, false, false},
      {"holders not readable", false, true, true, false},
      // Another instance of the process (a second protocol-4 dispense) lets
      // go of nothing this one's walk waits for.
      {"held by a server another provider instance deletes", false, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    const nvclient::Client client = ClientOn(clock);
    const nvclient::Client other = ClientOn(clock);
    std::optional<ServerDeletion> deleting;
    std::optional<ServerDeletion> deleting_elsewhere;
    if (c.server_deleting && !c.deletion_late) deleting.emplace(client, web.uuid);
    if (c.other_instance_deleting) deleting_elsewhere.emplace(other, web.uuid);
    size_t calls = 0;
    nv::Error err = RetryDeleteHeld(
        client, std::chrono::seconds(30), "storage", "disk-1",
        [&] {
          ++calls;
          if (c.deletion_late && calls == 2) deleting.emplace(client, web.uuid);
          // The server's delete ends before the third attempt, letting go.
          if (c.server_deleting && calls == 3) {
            deleting.reset();
            return nv::Error();
          }
          return Refused(424);
        },
        [&](std::vector<Holder>* out) {
          if (c.held) out->push_back(web);
          return c.read_fails ? nv::Error::Failure("read broke") : nv::Error();
        });
    if (c.final) {
      EXPECT_EQ(calls, 2u);
      EXPECT_EQ(err.http_status(), 424);
      EXPECT_EQ(err.message(),
                "cannot delete storage disk-1: it is still attached to server \"web\" "
                "(9c1d2e3f-0000-4a5b-8c6d-7e8f9a0b1c2d), which is not being deleted, so the "
                "platform refuses the delete ([Error] statuscode 424 returned: busy). Detach it "
                "from the server first (remove it from the server's configuration and apply), "
                "or, when it is being replaced, give it lifecycle { create_before_destroy = true "
                "} so that the server moves to the new one before the old one is deleted");
    } else if (c.server_deleting) {
      EXPECT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(calls, 3u);
    } else {
      EXPECT_EQ(err.message(), "[Error] statuscode 424 returned: busy");
      EXPECT_GT(calls, 3u);
    }
    deleting.reset();
    EXPECT_FALSE(client.IsServerDeleteRunning(web.uuid));
  }
}

// The marks are the provider instance's: its clients for one operation
// (WithDeadline) see them, another instance's client does not.
TEST(RetryDeleteTest, ServerDeletionsNestAndStayWithTheInstance) {
  const std::string id = "5a5a5a5a-0000-4000-8000-000000000001";
  FakeClock clock;
  const nvclient::Client client = ClientOn(clock);
  const nvclient::Client other = ClientOn(clock);
  const nvclient::Client limited = client.WithDeadline(std::chrono::steady_clock::now());
  {
    ServerDeletion outer(limited, id);
    {
      ServerDeletion inner(client, id);
      EXPECT_TRUE(client.IsServerDeleteRunning(id));
    }
    EXPECT_TRUE(client.IsServerDeleteRunning(id));
    EXPECT_TRUE(limited.IsServerDeleteRunning(id));
    EXPECT_FALSE(other.IsServerDeleteRunning(id));
  }
  EXPECT_FALSE(client.IsServerDeleteRunning(id));
  EXPECT_FALSE(limited.IsServerDeleteRunning(id));
}

}  // namespace
}  // namespace nv::norvane
