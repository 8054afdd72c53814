/*
 * Runs gRPC's callbacks on a pool of detached workers that grows on demand, and its delayed
 * callbacks through one timer thread. A delayed task waits in an ordered map until its deadline,
 * then moves to the same queue that immediate tasks enter directly. Engine and threads share one
 * state object under one mutex, which is released while a task runs. The destructor sets the
 * shutdown flag, drops pending timers and waits for the workers before it deals with the timer
 * thread.
 */
#include "plugin/grpc/event_engine.h"

#include <absl/status/status.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace nv::plugin::grpcee {
namespace {

using grpc_event_engine::experimental::EventEngine;

// Linux accepts at most 15 characters here; a longer name is refused, and the result is not
// checked.
void NameThisThread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

absl::Status Unimplemented(const char* what) {
  return absl::UnimplementedError(
      std::string(what) + " is not offered by the plug-in's event engine (gRPC's poller does I/O)");
}

// Answers every look-up with UNIMPLEMENTED, asynchronously on `engine`.
class NoDnsResolver final : public EventEngine::DNSResolver {
 public:
  explicit NoDnsResolver(std::shared_ptr<EventEngine> engine) : engine_(std::move(engine)) {}

  // The callback goes through the pool, so it does not run inside the caller's own call, where the
  // caller may hold locks.
  LookupTaskHandle LookupHostname(LookupHostnameCallback on_resolve, absl::string_view,
                                  absl::string_view, EventEngine::Duration) override {
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unimplemented("DNS look-up")); });
    return {{0, 0}};
  }
  LookupTaskHandle LookupSRV(LookupSRVCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unimplemented("DNS look-up")); });
    return {{0, 0}};
  }
  LookupTaskHandle LookupTXT(LookupTXTCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unimplemented("DNS look-up")); });
    return {{0, 0}};
  }
  // There is nothing to take back: the callback is already queued and will still run.
  bool CancelLookup(LookupTaskHandle) override { return false; }

 private:
  std::shared_ptr<EventEngine> engine_;
};

}  // namespace

// Held by shared_ptr from the engine and its threads, so a worker that destroys the engine from
// within a task still has valid state to return to. mu guards everything but the constant
// idle_threads.
struct LeanEventEngine::Shared {
  using Clock = std::chrono::steady_clock;
  using Task = absl::AnyInvocable<void()>;
  using TimerKey = std::pair<Clock::time_point, uint64_t>;  // deadline, id

  explicit Shared(int idle) : idle_threads(idle) {}

  void Enqueue(Task task, const std::shared_ptr<Shared>& self);
  static void WorkerLoop(std::shared_ptr<Shared> self);
  static void TimerLoop(std::shared_ptr<Shared> self);

  const int idle_threads;
  std::mutex mu;
  std::condition_variable work_cv;   // a task was queued, or shut down
  std::condition_variable timer_cv;  // the earliest deadline changed, or shut down
  std::condition_variable exit_cv;   // a worker ended
  std::deque<Task> queue;
  int workers = 0;  // worker threads alive
  int waiting = 0;  // of them waiting for work
  // Never more than waiting: Enqueue raises it only while it is lower, and a woken worker lowers
  // both.
  int wakeups = 0;  // waiting workers already called for a queued task
  bool shutdown = false;
  uint64_t next_timer_id = 1;
  // The id in the key keeps timers with equal deadlines apart and orders them by creation.
  std::map<TimerKey, Task> timers;
  // Holds the same timers as the map above. A handle carries only the id, and Cancel needs the
  // deadline to rebuild the key.
  std::unordered_map<uint64_t, Clock::time_point> timer_deadlines;
};

namespace {
// The engine state whose worker or timer thread this is; null elsewhere.
thread_local const void* t_shared = nullptr;
}  // namespace

// Locks mu itself, so the caller must not hold it. With two workers waiting, two quick calls raise
// wakeups to 2; a third starts a new thread even if neither sleeper has woken yet.
void LeanEventEngine::Shared::Enqueue(Task task, const std::shared_ptr<Shared>& self) {
  std::lock_guard lock(mu);
  queue.push_back(std::move(task));
  // Every queued task has a thread of its own on the way: a waiting one not
  // yet called for, or a new one.
  if (waiting > wakeups) {
    ++wakeups;
    work_cv.notify_one();
    return;
  }
  // Counted before the thread starts, so a destructor waiting on the count cannot miss it.
  ++workers;
  std::thread([self] { WorkerLoop(self); }).detach();
}

void LeanEventEngine::Shared::WorkerLoop(std::shared_ptr<Shared> self) {
  Shared& s = *self;
  t_shared = &s;
  NameThisThread("grpc-worker");
  std::unique_lock lock(s.mu);
  while (true) {
    if (s.queue.empty()) {
      // Looked at only when the queue is empty, so shutdown does not discard queued tasks. With
      // idle_threads at 2 and two workers already waiting, a third ends here.
      if (s.shutdown || s.waiting >= s.idle_threads) break;
      ++s.waiting;
      s.work_cv.wait(lock, [&] { return s.wakeups > 0 || s.shutdown; });
      --s.waiting;
      // After a wake-up by shutdown alone there may be no call to use up.
      if (s.wakeups > 0) --s.wakeups;
      // Back to the queue check, since a busy worker may have taken the task in the meantime.
      continue;
    }
    Task task = std::move(s.queue.front());
    s.queue.pop_front();
    // The task may itself call Run, RunAfter or Cancel, which take this mutex.
    lock.unlock();
    task();
    task = nullptr;  // its state goes before the lock is taken again
    lock.lock();
  }
  --s.workers;
  s.exit_cv.notify_all();
  t_shared = nullptr;
}

void LeanEventEngine::Shared::TimerLoop(std::shared_ptr<Shared> self) {
  Shared& s = *self;
  t_shared = &s;
  NameThisThread("grpc-timer");
  std::unique_lock lock(s.mu);
  while (!s.shutdown) {
    if (s.timers.empty()) {
      // No predicate is needed: the loop looks at shutdown and the map again after any wake-up.
      s.timer_cv.wait(lock);
      continue;
    }
    // A copy, because the map entry can be cancelled and erased while the wait has the mutex
    // released.
    const Clock::time_point next = s.timers.begin()->first.first;
    if (Clock::now() < next) {
      s.timer_cv.wait_until(lock, next);
      continue;
    }
    // Due: from here on the timer can no longer be cancelled.
    auto node = s.timers.extract(s.timers.begin());
    s.timer_deadlines.erase(node.key().second);
    Task task = std::move(node.mapped());
    // Enqueue takes the same mutex, which is not recursive.
    lock.unlock();
    s.Enqueue(std::move(task), self);
    lock.lock();
  }
  t_shared = nullptr;
}

LeanEventEngine::LeanEventEngine(int idle_threads)
    : shared_(std::make_shared<Shared>(idle_threads < 1 ? 1 : idle_threads)) {
  // The thread captures the shared state and not the engine, so it does not depend on the engine's
  // lifetime.
  timer_thread_ = std::thread([s = shared_] { Shared::TimerLoop(s); });
}

LeanEventEngine::~LeanEventEngine() {
  std::map<Shared::TimerKey, Shared::Task> dropped;
  {
    std::unique_lock lock(shared_->mu);
    shared_->shutdown = true;
    dropped.swap(shared_->timers);
    shared_->timer_deadlines.clear();
    shared_->work_cv.notify_all();
    shared_->timer_cv.notify_all();
    // The last reference may be dropped by one of our own workers (inside a
    // task that held the engine); that worker ends after its task.
    const int self = t_shared == shared_.get() ? 1 : 0;
    // Called from one of three workers, this waits for the count to fall to 1. Waiting for 0 would
    // never end, as this worker cannot finish before the destructor returns.
    shared_->exit_cv.wait(lock, [&] { return shared_->workers <= self; });
  }
  // A thread cannot join itself.
  if (timer_thread_.get_id() == std::this_thread::get_id()) {
    timer_thread_.detach();
  } else {
    timer_thread_.join();
  }
  // `dropped` goes here, outside the lock: destroying a callback's state
  // may call back into gRPC.
}

// True on the timer thread too, since both loops set t_shared; false on the threads of another
// engine.
bool LeanEventEngine::IsWorkerThread() { return t_shared == shared_.get(); }

std::unique_ptr<EventEngine::DNSResolver> LeanEventEngine::GetDNSResolver(
    const DNSResolver::ResolverOptions&) {
  // Needs an engine already owned by a shared_ptr. The resolver then keeps it alive.
  return std::make_unique<NoDnsResolver>(shared_from_this());
}

void LeanEventEngine::Run(Closure* closure) {
  // Only the pointer is stored, so the closure must stay alive until it has run.
  shared_->Enqueue([closure] { closure->Run(); }, shared_);
}

void LeanEventEngine::Run(absl::AnyInvocable<void()> closure) {
  shared_->Enqueue(std::move(closure), shared_);
}

EventEngine::TaskHandle LeanEventEngine::RunAfter(Duration when, Closure* closure) {
  return RunAfter(when, absl::AnyInvocable<void()>([closure] { closure->Run(); }));
}

EventEngine::TaskHandle LeanEventEngine::RunAfter(Duration when,
                                                  absl::AnyInvocable<void()> closure) {
  using Clock = Shared::Clock;
  // A zero or negative delay gives a deadline already reached, which the timer thread hands over
  // at once.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(when);
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  const uint64_t id = s.next_timer_id++;
  auto it = s.timers.emplace(Shared::TimerKey{deadline, id}, std::move(closure)).first;
  s.timer_deadlines.emplace(id, deadline);
  // Only a new earliest deadline changes when the timer thread must wake: if it sleeps for 5 s, a
  // 10 s timer can wait, a 1 s timer cannot.
  if (it == s.timers.begin()) s.timer_cv.notify_one();
  return TaskHandle{{static_cast<intptr_t>(id), reinterpret_cast<intptr_t>(&s)}};
}

bool LeanEventEngine::Cancel(TaskHandle handle) {
  Shared& s = *shared_;
  // The second key is the address of the engine's state, so a handle from another engine is
  // refused even if its id exists here.
  if (handle.keys[1] != reinterpret_cast<intptr_t>(&s)) return false;
  const auto id = static_cast<uint64_t>(handle.keys[0]);
  Shared::Task cancelled;
  {
    std::lock_guard lock(s.mu);
    auto it = s.timer_deadlines.find(id);
    if (it == s.timer_deadlines.end()) return false;  // ran, is running or was cancelled
    // Both maps change together under the lock, so an id found in one has its entry in the other.
    auto timer = s.timers.find(Shared::TimerKey{it->second, id});
    cancelled = std::move(timer->second);
    s.timers.erase(timer);
    s.timer_deadlines.erase(it);
    s.timer_cv.notify_one();
  }
  return true;  // `cancelled` is destroyed outside the lock
}

absl::StatusOr<std::unique_ptr<EventEngine::Listener>> LeanEventEngine::CreateListener(
    Listener::AcceptCallback, absl::AnyInvocable<void(absl::Status)>,
    const grpc_event_engine::experimental::EndpointConfig&,
    std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory>) {
  return Unimplemented("a listener");
}

EventEngine::ConnectionHandle LeanEventEngine::Connect(
    OnConnectCallback on_connect, const ResolvedAddress&,
    const grpc_event_engine::experimental::EndpointConfig&,
    grpc_event_engine::experimental::MemoryAllocator, Duration) {
  Run([cb = std::move(on_connect)]() mutable { cb(Unimplemented("a connection")); });
  return {{0, 0}};
}

// As with look-ups, the failure callback is already on its way.
bool LeanEventEngine::CancelConnect(ConnectionHandle) { return false; }

int LeanEventEngine::WorkerThreads() {
  std::lock_guard lock(shared_->mu);
  // A snapshot: the count can change as soon as the lock is released.
  return shared_->workers;
}

void InstallLeanEventEngine(int idle_threads) {
  static std::once_flag once;
  // The first call decides: after a call with 2, a later one with 4 changes nothing.
  std::call_once(once, [idle_threads] {
    grpc_event_engine::experimental::SetEventEngineFactory(
        [idle_threads]() -> std::unique_ptr<EventEngine> {
          return std::make_unique<LeanEventEngine>(idle_threads);
        });
  });
}

}  // namespace nv::plugin::grpcee
