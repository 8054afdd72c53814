// The client's retries: which answers are sent again, the backoff schedule,
// Retry-After, the attempt count in the final error, the request pacing,
// and the executor's use of all of them against a scripted API. Every pause
// runs on a fake clock.
#include "nvclient/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "nvclient/client.h"
#include "nvclient/rate_limit.h"
#include "nvclient/request.h"
#include "support/fake_api.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using nv::nvclient::AttemptOutcome;
using nv::nvclient::TransportFailure;
using nv::nvtest::FakeApi;
using nv::nvtest::LogCapture;
using nv::testsupport::FakeClock;

// Checks the retry rules from the inside out. The first tests call the plain functions that decide
// on a retry, compute its pause, read Retry-After and count attempts; the next ones drive the
// token bucket alone. The executor tests then send requests to a scripted API, whose answers are
// used up in order, and compare the number of calls and the recorded pauses. The fake clock moves
// on by the length of a sleep instead of waiting, which makes the pauses exact. One test keeps the
// system clock, to show that a stop wakes a real wait.
TEST(RetryDecision, MethodsAndOutcomes) {
  struct Case {
    const char* method;
    // 0 when no HTTP answer came; the failure field then tells why.
    int status;
    TransportFailure failure;
    bool retry;
  };
  const TransportFailure none = TransportFailure::kNone;
  const TransportFailure refused = TransportFailure::kRefused;
  const TransportFailure reset = TransportFailure::kReset;
  // The rows turn on whether sending twice could do the work twice. A GET goes again after 429,
  // 502, 503, 504 and a refused or reset connection. A POST goes again only after 429 or a refused
  // connection, where nothing was created; after a reset or a 503 the object may already exist.
  // PUT is not among the repeated methods, even for 503.
  const std::vector<Case> cases = {
      {"GET", 429, none, true},
      {"GET", 502, none, true},
      {"GET", 503, none, true},
      {"GET", 504, none, true},
      {"GET", 500, none, false},
      {"GET", 501, none, false},
      {"GET", 404, none, false},
      {"GET", 409, none, false},
      {"GET", 0, refused, true},
      {"GET", 0, reset, true},
      {"GET", 0, none, false},  // a timeout, a TLS failure, a bad
                                // answer
      {"PATCH", 503, none, true},
      {"PATCH", 0, reset, true},
      {"PATCH", 400, none, false},
      {"DELETE", 504, none, true},
      {"DELETE", 0, refused, true},
      {"DELETE", 424, none, false},
      {"POST", 429, none, true},
      {"POST", 0, refused, true},
      {"POST", 502, none, false},
      {"POST", 503, none, false},
      {"POST", 504, none, false},
      {"POST", 0, reset, false},
      {"POST", 0, none, false},
      {"PUT", 503, none, false},
  };
  for (const Case& c : cases) {
    AttemptOutcome o;
    o.status = c.status;
    o.failure = c.failure;
    EXPECT_EQ(nv::nvclient::IsRetryable(c.method, o), c.retry)
        << c.method << " " << c.status << " " << static_cast<int>(c.failure);
  }
  // A reset GET is retried in the table above, so the interrupted flag alone must turn the answer
  // to no.
  AttemptOutcome stopped;
  stopped.failure = TransportFailure::kReset;
  stopped.interrupted = true;
  EXPECT_FALSE(nv::nvclient::IsRetryable("GET", stopped));
}

// The pause is the random number times a ceiling, and the ceiling is the base doubled for each
// retry after the first, up to the maximum. Retry 6 gives 500 ms * 32 = 16 s, and half of it is 8
// s. Retry 7 would give 32 s, is cut to 30 s, and half of that is 15 s.
TEST(RetryBackoff, FullJitterUnderADoublingCeiling) {
  const nv::nvclient::RetrySettings s;  // 500 ms doubling, at most 30 s
  struct Case {
    int retry;
    double random;
    std::chrono::milliseconds pause;
  };
  // The last rows are the edges. Fractions of a millisecond are cut off (499.5 becomes 499), retry
  // 200 must not overflow the doubling, retry 0 counts as retry 1, and a random number outside 0
  // to 1 is pulled back to the nearer end.
  const std::vector<Case> cases = {
      {1, 0.0, 0ms},      {1, 0.5, 250ms},   {1, 0.999, 499ms},     {2, 0.5, 500ms},
      {3, 0.5, 1000ms},   {4, 0.25, 1000ms}, {6, 0.5, 8000ms},      {7, 0.5, 15000ms},
      {7, 0.99, 29700ms}, {8, 0.5, 15000ms}, {200, 0.999, 29970ms}, {0, 0.5, 250ms},
      {1, 1.5, 500ms},    {1, -1.0, 0ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nv::nvclient::BackoffPause(s, c.retry, c.random), c.pause)
        << "retry " << c.retry << " random " << c.random;
  }
  nv::nvclient::RetrySettings small;
  small.base_pause = 100ms;
  small.max_pause = 1s;
  // 100 ms * 4 = 400 ms, halved. Retry 10 would reach 51.2 s, so the limit of 1 s applies and half
  // of it is left.
  EXPECT_EQ(nv::nvclient::BackoffPause(small, 3, 0.5), 200ms);
  EXPECT_EQ(nv::nvclient::BackoffPause(small, 10, 0.5), 500ms);
}

TEST(RetryAfter, SecondsAndHttpDates) {
  // 07:28:00 UTC on a fixed Wednesday, so a date in the table turns into an exact pause: 07:28:10
  // is 10 s away.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 10 / 21) + 7h + 28min;
  struct Case {
    const char* value;
    // No value means the header is unusable and the caller must back off. That differs from 0 ms,
    // which means send again at once.
    std::optional<std::chrono::milliseconds> pause;
  };
  // Blanks around a number and leading zeros are accepted; signs and fractions are not. A number
  // too large to hold ends at one day, as does a date centuries ahead. The three date forms of
  // HTTP are read, but the zone must be exactly GMT, the day must exist in its month, and a
  // one-digit day is valid only in the form that pads it with a space.
  const std::vector<Case> cases = {
      {"1", 1s},
      {"0", 0ms},
      {" 120\t", 120s},
      {"007", 7s},
      {"99999999999999999999999", 86400s},  // capped by the caller
      {"Wed, 21 Oct 2026 07:28:10 GMT", 10s},
      {"Wed, 21 Oct 2026 07:29:00 GMT", 60s},
      {"Wed, 21 Oct 2026 07:00:00 GMT", 0ms},  // already past
      {"Wednesday, 21-Oct-26 07:28:05 GMT", 5s},
      {"Wed Oct 21 07:28:03 2026", 3s},
      {"Sat Oct  3 07:28:03 2026", 0ms},  // a day of one digit; in the past
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+3", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:10 UTC", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:10 gmt", std::nullopt},
      {"Wed, 31 Feb 2026 07:28:10 GMT", std::nullopt},
      {"Wed, 21 Oct 2026 25:28:10 GMT", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:10 GMT junk", std::nullopt},
      // Centuries ahead (beyond the system clock's range) or behind.
      {"Wed, 15 Feb 8973 07:28:00 GMT", 86400s},
      {"Wed, 15 Feb 0001 07:28:00 GMT", 0ms},
      {"Wed, 21 Okt 2026 07:28:10 GMT", std::nullopt},
      {"Wed, 1 Oct 2026 07:28:10 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nv::nvclient::ParseRetryAfter(c.value, now), c.pause) << "\"" << c.value << "\"";
  }
}

TEST(RetryPause, RetryAfterWinsAndEveryPauseIsCapped) {
  const nv::nvclient::RetrySettings s;
  // Any time will do, since no header value in this test is a date.
  const auto now = std::chrono::system_clock::time_point{};
  EXPECT_EQ(nv::nvclient::RetryPause(s, 1, 0.5, "3", now), 3s);
  // A wait of zero is obeyed. Backoff for retry 5 would have been half of 8 s.
  EXPECT_EQ(nv::nvclient::RetryPause(s, 5, 0.5, "0", now), 0ms);
  // The server may ask for an hour, but the client's own maximum of 30 s holds.
  EXPECT_EQ(nv::nvclient::RetryPause(s, 1, 0.5, "3600", now), 30s);
  // An answer without a usable Retry-After backs off.
  EXPECT_EQ(nv::nvclient::RetryPause(s, 2, 0.5, "", now), 500ms);
  // Unreadable text counts as no header: the ceiling for retry 2 is 1 s, and half of it is 500 ms.
  EXPECT_EQ(nv::nvclient::RetryPause(s, 2, 0.5, "later", now), 500ms);
  EXPECT_EQ(nv::nvclient::RetryPause(s, 9, 0.999, "", now), 29970ms);
}

// Counting adds a suffix to the message and must leave the rest as it was, because callers go by
// the kind, the status and the ids.
TEST(RetryAttempts, TheFinalErrorCountsAttemptsAndKeepsItsKind) {
  nv::Error refused = nv::Error::Request(503, "unavailable", "maintenance",
                                         "[Error] statuscode 503 returned: maintenance");
  nv::Error counted = nv::nvclient::WithAttempts(refused, 6);
  EXPECT_EQ(counted.message(), "[Error] statuscode 503 returned: maintenance (after 6 attempts)");
  EXPECT_EQ(counted.http_status(), 503);
  EXPECT_EQ(counted.api_message(), "maintenance");
  EXPECT_EQ(counted.status_text(), "unavailable");

  // The ids have to survive, since they name the objects whose state is in doubt.
  nv::Error unknown = nv::Error::OutcomeUnknown("PATCH: reset").WithObjectIds({"a", "b"});
  nv::Error unknown_counted = nv::nvclient::WithAttempts(unknown, 2);
  EXPECT_TRUE(unknown_counted.IsOutcomeUnknown());
  EXPECT_EQ(unknown_counted.object_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(unknown_counted.message(), "PATCH: reset (after 2 attempts)");
  EXPECT_TRUE(nv::nvclient::WithAttempts(nv::Error::Interrupted("x"), 3).IsInterrupted());
  EXPECT_FALSE(nv::nvclient::WithAttempts(nv::Error::Failure("x"), 3).IsRequestError());
  // Success must stay success and not become an error because a count was added.
  EXPECT_TRUE(nv::nvclient::WithAttempts(nv::Error(), 3).ok());
}

TEST(TokenBucket, HoldsTheRateOnTheFakeClock) {
  FakeClock clock;
  // 20 tokens a second with a burst of 1, so the gap is 1000 / 20 = 50 ms.
  nv::nvclient::TokenBucket bucket(20, 1, clock);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(bucket.Acquire({}));
  // The first goes at once, each further one 50 ms after the one before.
  EXPECT_EQ(clock.elapsed(), 99 * 50ms);
  // The total alone could hide uneven gaps, so the single pauses are checked as well.
  for (auto pause : clock.sleeps()) EXPECT_EQ(pause, 50ms);
}

TEST(TokenBucket, ABurstGoesAtOnceAndIdleTimeRefillsOnlyToIt) {
  FakeClock clock;
  // Three tokens are there at the start, and a new one comes every 250 ms.
  nv::nvclient::TokenBucket bucket(4, 3, clock);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bucket.Acquire({}));
  EXPECT_TRUE(clock.sleeps().empty());
  ASSERT_TRUE(bucket.Acquire({}));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{250ms});
  // A long quiet spell leaves no more than the burst in the bucket.
  ASSERT_TRUE(clock.SleepFor(10s, {}));
  // Taken after the idle sleep, so that only a wait inside Acquire can raise the count. Ten
  // seconds would earn 40 tokens, but three are kept.
  const auto before = clock.sleeps().size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bucket.Acquire({}));
  EXPECT_EQ(clock.sleeps().size(), before);
  ASSERT_TRUE(bucket.Acquire({}));
  EXPECT_EQ(clock.sleeps().back(), 250ms);
}

// Acquire reports false when its sleep is cut short, and the caller must then not send.
TEST(TokenBucket, AStopEndsTheWaitAndLeavesTheToken) {
  FakeClock clock;
  nv::nvclient::TokenBucket bucket(2, 1, clock);
  ASSERT_TRUE(bucket.Acquire({}));
  // The bucket is empty by now, so the next Acquire has to sleep, and the clock refuses.
  clock.refuse_sleep = true;
  EXPECT_FALSE(bucket.Acquire({}));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(bucket.Acquire(stop.get_token()));
  clock.refuse_sleep = false;
  // The refused waits gave their tokens back: the next caller waits one gap.
  ASSERT_TRUE(bucket.Acquire({}));
  // 1000 / 2 = 500 ms. Had the two failed calls kept their tokens, this wait would be 1500 ms.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
}

// Four threads take ten tokens each without any lock of their own, so the bucket has to do the
// locking. A lost update would show as two equal waits.
TEST(TokenBucket, ThreadsThatShareItEachGetASlotOfTheirOwn) {
  FakeClock clock;
  clock.advance = false;  // time stands still: every wait is a promise from now
  nv::nvclient::TokenBucket bucket(10, 1, clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(bucket.Acquire({}));
    });
  }
  // The waits may be read only after all threads have ended, or some would be absent.
  for (auto& t : threads) t.join();
  // 40 tokens at 10 a second: the first at once, the others 100 ms apart,
  // whichever thread took them.
  std::vector<std::chrono::milliseconds> sleeps = clock.sleeps();
  // The threads record their waits in any order, so the list is sorted before it is compared.
  std::sort(sleeps.begin(), sleeps.end());
  std::vector<std::chrono::milliseconds> slots;
  // 100 ms up to 3900 ms, 39 waits in all, because the first token needs none.
  for (int i = 1; i < 40; ++i) slots.push_back(i * 100ms);
  EXPECT_EQ(sleeps, slots);
}

// The executor against a scripted API, on the fake clock.
class ExecutorRetryTest : public ::testing::Test {
 protected:
  // The config holds a plain pointer to the fixture's clock, so the client must not outlive the
  // fixture. With max_retries retries, up to max_retries + 1 attempts are made.
  nv::nvclient::Client MakeClient(int max_retries) {
    nv::nvclient::Config cfg = api_.MakeConfig();
    cfg.retry.max_retries = max_retries;
    cfg.clock = &clock_;
    return nv::nvclient::Client(std::move(cfg));
  }
  // Hands a bare request to the executor, below the named operations, so a test can pair any
  // method with any path. POST and PATCH get a small body, the others none.
  nv::Error Send(const nv::nvclient::Client& client, const std::string& method,
                 const std::string& uri) {
    nv::nvclient::Request r{uri, method, std::nullopt};
    if (method == "POST" || method == "PATCH") r.body = "{\"name\":\"a\"}\n";
    return r.Execute(client);
  }

  FakeApi api_;
  FakeClock clock_;
};

// The message field is the text that ends up in the final error, as in "statuscode 503 returned:
// slow down".
const char kBusy[] = R"({"status":"busy","message":"slow down"})";
const char kOk[] = R"({"servers":{}})";

TEST_F(ExecutorRetryTest, ThrottledAndUnavailableAnswersAreSentAgainWithBackoff) {
  api_.On("GET", "/objects/servers", {{503, kBusy}, {502, kBusy}, {504, kBusy}, {200, kOk}});
  // Fixed random numbers make the backoff exact: half of 500 ms, 1 s and 2 s.
  clock_.randoms = {0.5, 0.5, 0.5};
  nv::nvclient::Client client = MakeClient(5);
  // Must exist before the request is sent, or the warnings would be missed.
  LogCapture log;
  EXPECT_TRUE(Send(client, "GET", "/objects/servers").ok());
  EXPECT_EQ(api_.Calls().size(), 4u);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms}));
  const std::string text = log.all();
  EXPECT_NE(text.find("[WARN] GET /objects/servers answered 503 on attempt 1 of 6; trying again "
                      "in 0.25s"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("answered 504 on attempt 3 of 6"), std::string::npos) << text;
  // The token travels in a header of each request and must not reach the log.
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
}

TEST_F(ExecutorRetryTest, RetryAfterSetsThePause) {
  api_.On("GET", "/objects/servers", {{429, kBusy, "2"}, {429, kBusy, "120"}, {200, kOk}});
  nv::nvclient::Client client = MakeClient(3);
  EXPECT_TRUE(Send(client, "GET", "/objects/servers").ok());
  // The first pause is taken as asked; the 120 s are cut to the 30 s maximum. No random number
  // matters here.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 30s}));
}

TEST_F(ExecutorRetryTest, RetryAfterAsADate) {
  // The fake calendar time is 2026-12-21 05:00:00 UTC.
  api_.On("DELETE", "/objects/storages/s1",
          {{503, kBusy, "Mon, 21 Dec 2026 05:00:07 GMT"}, {204, ""}});
  nv::nvclient::Client client = MakeClient(1);
  // An empty 204 counts as success.
  EXPECT_TRUE(Send(client, "DELETE", "/objects/storages/s1").ok());
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{7s});
}

TEST_F(ExecutorRetryTest, GivingUpSaysHowManyAttemptsWereMade) {
  // A single answer is given again for each call, so the client runs out of retries: one attempt
  // and two more.
  api_.On("PATCH", "/objects/networks/n1", 503, kBusy);
  nv::nvclient::Client client = MakeClient(2);
  nv::Error e = Send(client, "PATCH", "/objects/networks/n1");
  EXPECT_EQ(e.message(), "[Error] statuscode 503 returned: slow down (after 3 attempts)");
  EXPECT_EQ(e.http_status(), 503);
  EXPECT_EQ(api_.Calls().size(), 3u);
  EXPECT_EQ(clock_.sleeps().size(), 2u);
}

TEST_F(ExecutorRetryTest, WithoutRetriesTheFirstRefusalIsTheError) {
  api_.On("GET", "/objects/servers", {{429, kBusy, "1"}, {200, kOk}});
  nv::nvclient::Client client = MakeClient(0);
  nv::Error e = Send(client, "GET", "/objects/servers");
  // No attempt count is added when there was just one attempt, and the Retry-After of 1 s causes
  // no pause.
  EXPECT_EQ(e.message(), "[Error] statuscode 429 returned: slow down");
  EXPECT_EQ(api_.Calls().size(), 1u);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(ExecutorRetryTest, ARefusalThatIsNoThrottlingEndsAtOnce) {
  api_.On("GET", "/objects/servers", {{503, kBusy}, {404, R"({"message":"gone"})"}});
  nv::nvclient::Client client = MakeClient(5);
  nv::Error e = Send(client, "GET", "/objects/servers");
  // The kind must still be recognised after the attempt count has been added to the message.
  EXPECT_TRUE(e.IsNotFound());
  EXPECT_EQ(e.message(), "[Error] statuscode 404 returned: gone (after 2 attempts)");
  EXPECT_EQ(api_.Calls().size(), 2u);
}

TEST_F(ExecutorRetryTest, ACreateIsSentAgainOnlyWhenThrottled) {
  // The last answer must stay unused; a third call would mean that the 503 had been repeated.
  api_.On("POST", "/objects/sshkeys", {{429, kBusy, "1"}, {503, kBusy}, {202, "{}"}});
  nv::nvclient::Client client = MakeClient(5);
  nv::Error e = Send(client, "POST", "/objects/sshkeys");
  // The 429 is sent again; the 503 may have made the key, so it is the end.
  EXPECT_EQ(e.http_status(), 503);
  EXPECT_EQ(api_.Calls().size(), 2u);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{1s});
}

TEST_F(ExecutorRetryTest, AStopDuringThePauseEndsTheRequest) {
  api_.On("GET", "/objects/servers", {{503, kBusy}, {200, kOk}});
  clock_.refuse_sleep = true;
  nv::nvclient::Client client = MakeClient(5);
  nv::Error e = Send(client, "GET", "/objects/servers");
  EXPECT_TRUE(e.IsInterrupted());
  // The interruption still tells which answer the client was waiting to get past.
  EXPECT_NE(e.message().find("statuscode 503"), std::string::npos) << e.message();
  EXPECT_EQ(api_.Calls().size(), 1u);
}

TEST_F(ExecutorRetryTest, TheRealStopWakesARetryAfterPause) {
  api_.On("GET", "/objects/servers", {{429, kBusy, "30"}, {200, kOk}});
  std::stop_source stop;
  nv::nvclient::Config cfg = api_.MakeConfig();
  cfg.retry.max_retries = 5;
  cfg.stop = stop.get_token();  // the system clock: a real 30 s pause
  nv::nvclient::Client client(std::move(cfg));
  // Waits for the first request to arrive, so the stop cannot come before it. If the stop failed
  // to wake the pause, the test would last 30 s and then see a second call.
  std::thread stopper([&] {
    while (api_.Calls().size() == 0) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  nv::Error e = Send(client, "GET", "/objects/servers");
  // Joined before the checks, as destroying a running std::thread ends the program.
  stopper.join();
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_EQ(api_.Calls().size(), 1u);
}

TEST_F(ExecutorRetryTest, RefusedConnectionsAreRetriedForEveryMethod) {
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    // Borrowed just for its port number; its destructor at the end of the block closes the port
    // again.
    FakeApi gone;
    port = gone.port();
  }
  for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
    // A new clock for each method, so the two sleeps counted below belong to that method alone.
    FakeClock clock;
    nv::nvclient::Config cfg = api_.MakeConfig();
    cfg.api_url = "http://127.0.0.1:" + std::to_string(port);
    cfg.retry.max_retries = 2;
    cfg.clock = &clock;
    nv::nvclient::Client client(std::move(cfg));
    nv::Error e = Send(client, method, "/objects/servers");
    EXPECT_FALSE(e.ok());
    EXPECT_NE(e.message().find("connection refused"), std::string::npos) << e.message();
    // POST is included: a refused connection never delivered the request, so repeating it cannot
    // create anything twice.
    EXPECT_NE(e.message().find("(after 3 attempts)"), std::string::npos) << e.message();
    EXPECT_EQ(clock.sleeps().size(), 2u) << method;
  }
}

TEST_F(ExecutorRetryTest, EveryRequestTakesATokenOfTheSharedBucket) {
  api_.On("GET", "/objects/servers", {{503, kBusy, "0"}, {200, kOk}});
  nv::nvclient::Config cfg = api_.MakeConfig();
  cfg.retry.max_retries = 1;
  cfg.clock = &clock_;
  // The bucket is held by a shared pointer and runs on the same clock as the clients, so its waits
  // and the retry pauses land in one list.
  cfg.pacer = std::make_shared<nv::nvclient::TokenBucket>(4, 1, clock_);
  nv::nvclient::Client first(cfg);
  nv::nvclient::Client second(cfg);  // a copy of the config shares the bucket
  EXPECT_TRUE(Send(first, "GET", "/objects/servers").ok());
  EXPECT_TRUE(Send(second, "GET", "/objects/servers").ok());
  // Three requests (one retry); the Retry-After pause of 0 and two gaps of
  // 250 ms for the tokens.
  EXPECT_EQ(api_.Calls().size(), 3u);
  // The first request finds a token. Its retry pauses 0 ms and then waits 250 ms for a token, and
  // the second client waits another 250 ms because the bucket is shared.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{0ms, 250ms, 250ms}));
}

}  // namespace
