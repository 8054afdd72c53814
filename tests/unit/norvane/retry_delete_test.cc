// The retried delete of storages, networks and addresses, on a fake clock:
// refusals are tried again within the timeout, a 404 ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/fake_retry_clock.h"
#include "norvane/common.h"
#include "schema/retry.h"

namespace nv::norvane {
namespace {

using std::chrono::milliseconds;

using FakeClock = testsupport::FakeRetryClock;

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
    nv::Error err = RetryDelete(
        std::chrono::minutes(3),
        [&] {
          const nv::Error& answer = c.answers[std::min(calls, c.answers.size() - 1)];
          ++calls;
          return answer;
        },
        clock);
    EXPECT_EQ(err.ok(), c.ok);
    EXPECT_EQ(err.message(), c.error);
    if (c.attempts != 0) {
      EXPECT_EQ(calls, c.attempts);
    } else {
      // 0.5+1+2+4+8 s, then 10 s each until 180 s have passed.
      milliseconds total{0};
      for (auto s : clock.sleeps) total += s;
      EXPECT_EQ(total, std::chrono::minutes(3));
      EXPECT_GT(calls, 10u);
    }
  }
}

}  // namespace
}  // namespace nv::norvane
