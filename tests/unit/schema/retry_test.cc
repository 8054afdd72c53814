// The retry helper with a fake clock: pauses, final errors, the timeout.
#include "schema/retry.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_clock.h"
#include "util/stop.h"

namespace {

using std::chrono::milliseconds;

using nv::testsupport::FakeClock;

// Retry runs a step until it answers Done or Final, the timeout runs out or a stop is requested,
// pausing between attempts. The pauses double from 500 ms up to a ceiling of 10 s. Most tests use
// a fake clock and check the pauses it recorded, while the test that wakes a pending pause needs
// the system clock and a second thread. SleepFor, the stoppable wait, is tested on its own at the
// end.
TEST(Retry, PausesGrowThenStayAtTenSeconds) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = nv::schema::Retry(
      std::chrono::minutes(10),
      [&] {
        // Eight busy answers and then success give nine attempts with eight pauses between them.
        // They add up to 45.5 s, so the 10 minute timeout cuts none of them short.
        return ++attempts < 9 ? nv::schema::RetryResult::Retryable(nv::Error::Failure("busy"))
                              : nv::schema::RetryResult::Done();
      },
      clock);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(attempts, 9);
  EXPECT_EQ(clock.sleeps(),
            (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000),
                                       milliseconds(4000), milliseconds(8000), milliseconds(10000),
                                       milliseconds(10000), milliseconds(10000)}));
}

TEST(Retry, FinalErrorStopsAtOnce) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = nv::schema::Retry(
      std::chrono::minutes(1),
      [&] {
        ++attempts;
        return nv::schema::RetryResult::Final(nv::Error::Failure("bad request"));
      },
      clock);
  // The step's own error comes back unchanged, with no pause before or after it.
  EXPECT_EQ(err.message(), "bad request");
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(Retry, TimeoutReturnsTheLastAttemptsError) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = nv::schema::Retry(
      std::chrono::seconds(10),
      [&] {
        ++attempts;
        return nv::schema::RetryResult::Retryable(
            nv::Error::Failure("attempt " + std::to_string(attempts)));
      },
      clock);
  // Attempts at 0, 0.5, 1.5, 3.5, 7.5 and, with the pause cut short, at 10 s.
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(err.message(), "attempt 6");
  // After the attempt at 7.5 s the next pause would be 8 s, but only 2.5 s of the 10 s remain. The
  // pause is shortened to fit, which leaves room for one last attempt at the deadline.
  EXPECT_EQ(clock.sleeps().back(), milliseconds(2500));
}

TEST(Retry, ZeroTimeoutRunsOnce) {
  FakeClock clock;
  int attempts = 0;
  nv::Error err = nv::schema::Retry(
      milliseconds(0),
      [&] {
        ++attempts;
        return nv::schema::RetryResult::Retryable(nv::Error::Failure("no"));
      },
      clock);
  // The step runs before the timeout is looked at, so even a zero timeout gives it one chance.
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(err.ok());
}

}  // namespace

namespace {

// Ctrl-C during a retried delete: the pending pause ends at once, and the
// result says it was interrupted and what the last attempt answered.
TEST(RetryStop, AStopWakesThePendingPauseAtOnce) {
  std::stop_source stop;
  int attempts = 0;
  // The thread uses stop by reference, so it has to be joined before stop goes out of scope.
  // Destroying a thread that is still joinable would also end the program.
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  nv::Error err = nv::schema::Retry(
      std::chrono::minutes(3),
      [&] {
        ++attempts;
        return nv::schema::RetryResult::Retryable(nv::Error::Failure("storage is attached"));
      },
      nv::SystemClock(), stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_TRUE(err.IsInterrupted());
  EXPECT_NE(err.message().find("interrupted"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("storage is attached"), std::string::npos) << err.message();
  // Stopped in the first 0.5 s pause or the 1 s one, never later: the whole
  // retry would otherwise run for minutes.
  EXPECT_LE(attempts, 2);
  // The bound is loose so that a slow machine still passes, yet far below the 3 minutes an
  // unstopped retry would take.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(RetryStop, NothingRunsOnceStoppedAndAnInterruptedStepIsFinal) {
  std::stop_source stop;
  stop.request_stop();
  FakeClock clock;
  int attempts = 0;
  nv::Error before = nv::schema::Retry(
      std::chrono::minutes(1),
      [&] {
        ++attempts;
        return nv::schema::RetryResult::Done();
      },
      clock, stop.get_token());
  // The step would have succeeded at once, so zero attempts proves that the stop is checked before
  // the first run.
  EXPECT_TRUE(before.IsInterrupted());
  EXPECT_EQ(attempts, 0);

  nv::Error cut = nv::schema::Retry(
      std::chrono::minutes(1),
      [&] {
        ++attempts;
        // The step asks for a retry, but an interrupted error overrides that and ends the loop. No
        // stop token is passed here, so the error alone decides.
        return nv::schema::RetryResult::Retryable(nv::Error::Interrupted("DELETE cut short"));
      },
      clock);
  EXPECT_EQ(cut.message(), "DELETE cut short");
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SleepFor, RunsItsCourseUnlessStopped) {
  // A default-made token has no source behind it and can never be stopped, so the sleep runs to
  // its end and returns true.
  EXPECT_TRUE(nv::SleepFor(std::stop_token(), milliseconds(1)));
  std::stop_source stop;
  EXPECT_TRUE(nv::SleepFor(stop.get_token(), milliseconds(1)));
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(nv::SleepFor(stop.get_token(), std::chrono::minutes(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  stopper.join();
  // A stop request cannot be taken back, so the same source makes this call return without
  // waiting.
  EXPECT_FALSE(nv::SleepFor(stop.get_token(), std::chrono::minutes(10)));  // already stopped
}

}  // namespace
