// The retry helper with a fake clock: pauses, final errors, the timeout.
#include "schema/retry.h"

#include <gtest/gtest.h>

#include "support/fake_retry_clock.h"

namespace {

using std::chrono::milliseconds;

using FakeClock = testsupport::FakeRetryClock;

TEST(Retry, PausesGrowThenStayAtTenSeconds) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = schema::Retry(
      std::chrono::minutes(10),
      [&] {
        return ++attempts < 9 ? schema::RetryResult::Retryable(nv::Error::Failure("busy"))
                              : schema::RetryResult::Done();
      },
      clock);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(attempts, 9);
  EXPECT_EQ(clock.sleeps,
            (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000),
                                       milliseconds(4000), milliseconds(8000), milliseconds(10000),
                                       milliseconds(10000), milliseconds(10000)}));
}

TEST(Retry, FinalErrorStopsAtOnce) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = schema::Retry(
      std::chrono::minutes(1),
      [&] {
        ++attempts;
        return schema::RetryResult::Final(nv::Error::Failure("bad request"));
      },
      clock);
  EXPECT_EQ(err.message(), "bad request");
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(Retry, TimeoutReturnsTheLastAttemptsError) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = schema::Retry(
      std::chrono::seconds(10),
      [&] {
        ++attempts;
        return schema::RetryResult::Retryable(
            nv::Error::Failure("attempt " + std::to_string(attempts)));
      },
      clock);
  // Attempts at 0, 0.5, 1.5, 3.5, 7.5 and, with the pause cut short, at 10 s.
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(err.message(), "attempt 6");
  EXPECT_EQ(clock.sleeps.back(), milliseconds(2500));
}

TEST(Retry, ZeroTimeoutRunsOnce) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = schema::Retry(
      milliseconds(0),
      [&] {
        ++attempts;
        return schema::RetryResult::Retryable(nv::Error::Failure("no"));
      },
      clock);
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(err.ok());
}

}  // namespace
