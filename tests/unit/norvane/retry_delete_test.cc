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
// server is going away at the same time.
TEST(RetryDeleteTest, HeldObjects) {
  const Holder web{"9c1d2e3f-0000-4a5b-8c6d-7e8f9a0b1c2d", "web"};
  struct Case {
    const char* name;
    bool server_deleting;        // a delete of `web` runs in this process
    bool read_fails;             // the object's record cannot be read
    bool held;                   // the record names `web` as holder
    bool final;                  // ends after the second refusal
    bool deletion_late = false;  // the server's delete starts after the first refusal
  };
  const std::vector<Case> cases = {
      {"held by a server that stays", false, false, true, true},
      {"held by a server being deleted", true, false, true, false},
      {"held by a server whose delete starts just after", true, false, true, false, true},
      {"refused but held by nobody", false, false, false, false},
      {"holders not readable", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    std::optional<ServerDeletion> deleting;
    if (c.server_deleting && !c.deletion_late) deleting.emplace(web.uuid);
    size_t calls = 0;
    nv::Error err = RetryDeleteHeld(
        ClientOn(clock), std::chrono::seconds(30), "storage", "disk-1",
        [&] {
          ++calls;
          if (c.deletion_late && calls == 2) deleting.emplace(web.uuid);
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
  }
  EXPECT_FALSE(IsServerBeingDeleted(web.uuid));
}

TEST(RetryDeleteTest, ServerDeletionsNest) {
  const std::string id = "5a5a5a5a-0000-4000-8000-000000000001";
  {
    ServerDeletion outer(id);
    {
      ServerDeletion inner(id);
      EXPECT_TRUE(IsServerBeingDeleted(id));
    }
    EXPECT_TRUE(IsServerBeingDeleted(id));
  }
  EXPECT_FALSE(IsServerBeingDeleted(id));
}

// The pauses are those of the clock the client was configured with, and
// its stop ends them: nothing of the retry falls back to the real clock.
TEST(RetryDeleteTest, RunsOnTheClientsClockAndStop) {
  FakeClock clock;
  std::stop_source stop;
  nvclient::Config cfg;
  cfg.clock = &clock;
  cfg.stop = stop.get_token();
  const nvclient::Client client(std::move(cfg));
  size_t calls = 0;
  nv::Error err = RetryDelete(client, std::chrono::seconds(2), [&] {
    if (++calls == 3) stop.request_stop();
    return Refused(409);
  });
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
  EXPECT_TRUE(err.IsInterrupted()) << err.message();
}

}  // namespace
}  // namespace nv::norvane
