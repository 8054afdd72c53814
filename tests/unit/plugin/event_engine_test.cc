// The plug-in's event engine for gRPC: tasks, timers, cancellation, a pool
// that grows while tasks block and shrinks back to its reserve, and an end
// that forgets what is pending.
#include "plugin/grpc/event_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::plugin::grpcee {
namespace {

using grpc_event_engine::experimental::EventEngine;
using namespace std::chrono_literals;

// Liveness bound for waits: far above any real delay, so never a timing test.
constexpr auto kPatience = 30s;

// Counts down to zero; Wait is true once it got there.
class Latch {
 public:
  explicit Latch(int n) : n_(n) {}
  void CountDown() {
    std::lock_guard lock(mu_);
    // Notifies with the lock still held, so a waiter cannot return and destroy the latch before
    // the notification is made.
    if (--n_ <= 0) cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    // The count is tested before sleeping, so a countdown that finished before Wait was called is
    // not missed.
    return cv_.wait_for(lock, kPatience, [&] { return n_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
};

// Counts its own runs, so a test can tell one run from none or several. It does not own the latch,
// which must outlive it; the tests declare the latch first for that reason.
class CountingClosure final : public EventEngine::Closure {
 public:
  explicit CountingClosure(Latch* latch) : latch_(latch) {}
  void Run() override {
    runs.fetch_add(1);
    latch_->CountDown();
  }
  std::atomic<int> runs{0};

 private:
  Latch* latch_;
};

std::shared_ptr<LeanEventEngine> Engine(int idle = 2) {
  return std::make_shared<LeanEventEngine>(idle);
}

// Polls `pred` until it holds or patience runs out.
template <typename Pred>
bool Eventually(Pred pred) {
  // Uses the steady clock, so a change of the system time neither cuts the wait short nor
  // stretches it. The predicate is tested before the clock, so a condition that already holds
  // returns without sleeping.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(LeanEventEngine, RunsClosuresAndInvocablesFromManyThreadsOnItsWorkers) {
  auto engine = Engine();
  constexpr int kPerThread = 200;
  // Four callers with 200 tasks each, plus the one closure: 801 countdowns before Wait succeeds.
  Latch done(4 * kPerThread + 1);
  CountingClosure closure(&done);
  std::atomic<int> on_worker{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        engine->Run([&] {
          // Counted before the countdown, so on_worker is complete once the latch opens.
          if (engine->IsWorkerThread()) on_worker.fetch_add(1);
          done.CountDown();
        });
      }
    });
  }
  engine->Run(&closure);
  for (auto& c : callers) c.join();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(closure.runs.load(), 1);
  EXPECT_EQ(on_worker.load(), 4 * kPerThread);
  EXPECT_FALSE(engine->IsWorkerThread());
}

// The one-hour timer is set first, so an engine already sleeping towards that deadline has to
// notice the nearer one. If it slept on, the latch would run out of patience instead.
TEST(LeanEventEngine, AnEarlierTimerIsNotHeldUpByALaterOneSetBeforeIt) {
  auto engine = Engine();
  std::atomic<bool> late_ran{false};
  EventEngine::TaskHandle late = engine->RunAfter(1h, [&] { late_ran = true; });
  Latch done(1);
  CountingClosure soon(&done);
  engine->RunAfter(1ms, &soon);
  ASSERT_TRUE(done.Wait());
  EXPECT_FALSE(late_ran.load());
  // A successful cancel shows that the later timer was still pending, not lost when the earlier
  // one fired.
  EXPECT_TRUE(engine->Cancel(late));
}

TEST(LeanEventEngine, ACancelledTimerNeverRunsAndItsInvocableIsDestroyed) {
  auto engine = Engine();
  auto state = std::make_shared<int>(7);
  std::weak_ptr<int> watch = state;
  std::atomic<bool> ran{false};
  // The move leaves the invocable as the only owner of the state, so watch expires exactly when
  // the engine destroys the invocable.
  EventEngine::TaskHandle h = engine->RunAfter(1h, [&ran, s = std::move(state)] { ran = true; });
  EXPECT_TRUE(engine->Cancel(h));
  EXPECT_TRUE(watch.expired());  // destroyed at once, not at the deadline
  EXPECT_FALSE(engine->Cancel(h)) << "a second cancel finds nothing";
  EXPECT_FALSE(ran.load());
}

TEST(LeanEventEngine, ATimerThatRanCannotBeCancelled) {
  auto engine = Engine();
  Latch done(1);
  CountingClosure closure(&done);
  EventEngine::TaskHandle h = engine->RunAfter(0ms, &closure);
  ASSERT_TRUE(done.Wait());
  // The closure has counted down by now but its Run may still be returning; even then the handle
  // must no longer be cancellable.
  EXPECT_FALSE(engine->Cancel(h));
  EXPECT_EQ(closure.runs.load(), 1);
}

TEST(LeanEventEngine, HandlesOfAnotherEngineAreNotCancelled) {
  auto a = Engine();
  auto b = Engine();
  EventEngine::TaskHandle h = a->RunAfter(1h, [] {});
  // Both engines are fresh, so a handle from the first could look plausible to the second. The
  // last cancel, on the engine that issued it, shows the foreign attempt left the timer in place.
  EXPECT_FALSE(b->Cancel(h));
  EXPECT_FALSE(a->Cancel(EventEngine::TaskHandle{{0, 0}}));
  EXPECT_TRUE(a->Cancel(h));
}

TEST(LeanEventEngine, ATaskThatBlocksDoesNotHoldUpTheOthers) {
  // Each task waits for the next one: with a fixed pool of one this would
  // never end.
  auto engine = Engine(1);
  constexpr int kChain = 16;
  // One promise per task: task i fulfils its own and then waits for that of task i + 1, while the
  // last one waits for nobody. Each future is fetched by a single task, as a promise hands out its
  // future only once.
  std::vector<std::promise<void>> started(kChain);
  Latch done(kChain);
  for (int i = 0; i < kChain; ++i) {
    engine->Run([&, i] {
      started[i].set_value();
      if (i + 1 < kChain) {
        // The wait is bounded, so a pool that fails to grow makes the test fail rather than hang.
        started[i + 1].get_future().wait_for(kPatience);
      }
      done.CountDown();
    });
  }
  ASSERT_TRUE(done.Wait());
  // Then back to the reserve.
  EXPECT_TRUE(Eventually([&] { return engine->WorkerThreads() <= 1; }))
      << engine->WorkerThreads() << " workers";
}

TEST(LeanEventEngine, IdleWorkersStayAtTheReserve) {
  auto engine = Engine(2);
  Latch done(50);
  for (int i = 0; i < 50; ++i) engine->Run([&] { done.CountDown(); });
  ASSERT_TRUE(done.Wait());
  // Polled because surplus workers leave in their own time after the last task; the bound is an
  // upper one, so fewer than two also passes.
  EXPECT_TRUE(Eventually([&] { return engine->WorkerThreads() <= 2; }))
      << engine->WorkerThreads() << " workers";
}

// The engine's end treats the two kinds of work differently: tasks handed to Run are finished,
// while timers an hour away are dropped without running. The checks follow the inner block
// directly, so all of this must be done when the last reference goes.
TEST(LeanEventEngine, EndingForgetsPendingTimersAndRunsQueuedTasks) {
  auto state = std::make_shared<int>(1);
  std::weak_ptr<int> watch = state;
  Latch unused(1);
  CountingClosure closure(&unused);
  std::atomic<int> queued_ran{0};
  {
    auto engine = Engine(1);
    engine->RunAfter(1h, [s = std::move(state)] {});
    // The closure is passed by pointer and stays the test's own, so it is declared outside the
    // block and outlives the engine.
    engine->RunAfter(1h, &closure);
    for (int i = 0; i < 10; ++i) engine->Run([&] { queued_ran.fetch_add(1); });
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(closure.runs.load(), 0);
  EXPECT_EQ(queued_ran.load(), 10);
}

TEST(LeanEventEngine, TheLastReferenceMayGoInsideItsOwnTask) {
  // Ending the engine from one of its own workers is the hard case: an end that waited for that
  // same worker to finish would never return, and the second latch would stay shut.
  auto engine = Engine(1);
  Latch done(1);
  std::weak_ptr<LeanEventEngine> watch = engine;
  engine->Run([e = engine, &done]() mutable {
    e.reset();  // not the last yet: the test still holds one
    done.CountDown();
  });
  // The task dropped its copy before counting down, so the test now holds the only reference.
  ASSERT_TRUE(done.Wait());
  Latch gone(1);
  // Taken before the move below, which leaves engine empty.
  LeanEventEngine* raw = engine.get();
  raw->Run([e = std::move(engine), &gone]() mutable {
    e.reset();  // the last reference: the engine ends on its own worker
    gone.CountDown();
  });
  ASSERT_TRUE(gone.Wait());
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

// An endpoint configuration with no settings, enough to satisfy CreateListener's signature.
class NoConfig final : public grpc_event_engine::experimental::EndpointConfig {
 public:
  absl::optional<int> GetInt(absl::string_view) const override { return absl::nullopt; }
  absl::optional<absl::string_view> GetString(absl::string_view) const override {
    return absl::nullopt;
  }
  void* GetVoidPointer(absl::string_view) const override { return nullptr; }
};

TEST(LeanEventEngine, NetworkAndLookupsFailAsUnimplemented) {
  auto engine = Engine();
  auto listener = engine->CreateListener([](std::unique_ptr<EventEngine::Endpoint>,
                                            grpc_event_engine::experimental::MemoryAllocator) {},
                                         [](absl::Status) {}, NoConfig{}, nullptr);
  EXPECT_EQ(listener.status().code(), absl::StatusCode::kUnimplemented);

  // The resolver itself is handed out; the failure arrives through the lookup's callback, so a
  // caller waiting for an answer still gets one.
  auto resolver = engine->GetDNSResolver({});
  ASSERT_NE(resolver, nullptr);
  std::promise<absl::Status> looked_up;
  resolver->LookupHostname(
      [&](absl::StatusOr<std::vector<EventEngine::ResolvedAddress>> r) {
        looked_up.set_value(r.status());
      },
      "localhost", "443", 1s);
  // Taking the future after the lookup is fine even if the callback has already run, since the
  // promise keeps the value.
  auto f = looked_up.get_future();
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(f.get().code(), absl::StatusCode::kUnimplemented);
}

}  // namespace
}  // namespace nv::plugin::grpcee
