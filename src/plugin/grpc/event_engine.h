// gRPC's EventEngine for a plug-in that serves one host: gRPC runs its own
// callbacks and timers here instead of on its default engine, whose pool
// keeps one idle thread per core. Network I/O stays with gRPC's own poller.
// All methods may be called from any thread.
#pragma once

#include <grpc/event_engine/event_engine.h>

#include <memory>
#include <thread>

namespace nv::plugin::grpcee {

// A small pool of worker threads and one timer thread.
//
// The pool keeps at most `idle_threads` threads waiting for work; a task that
// finds no waiting thread gets a new one, so a task that blocks never holds
// up another, and the threads beyond the reserve end as soon as the work is
// done. Timers are kept in deadline order by the timer thread, which hands
// each due one to the pool; a timer can be cancelled until then.
//
// CreateListener, Connect and DNS look-ups are not offered: gRPC's own
// poller does the network I/O of this gRPC version. They fail with
// UNIMPLEMENTED (the callbacks of Connect and of the look-ups are called with
// that status, as the interface asks).
class LeanEventEngine final : public grpc_event_engine::experimental::EventEngine {
 public:
  // REQUIRES: idle_threads >= 1.
  explicit LeanEventEngine(int idle_threads);
  // Runs the tasks still queued, forgets pending timers (an AnyInvocable
  // timer is destroyed, a Closure timer left to its owner) and waits for the
  // threads to end.
  ~LeanEventEngine() override;

  bool IsWorkerThread() override;
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions& options) override;
  void Run(Closure* closure) override;
  void Run(absl::AnyInvocable<void()> closure) override;
  TaskHandle RunAfter(Duration when, Closure* closure) override;
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override;
  bool Cancel(TaskHandle handle) override;

  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
      const grpc_event_engine::experimental::EndpointConfig& config,
      std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory>
          memory_allocator_factory) override;
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress& addr,
                           const grpc_event_engine::experimental::EndpointConfig& args,
                           grpc_event_engine::experimental::MemoryAllocator memory_allocator,
                           Duration timeout) override;
  bool CancelConnect(ConnectionHandle handle) override;

  // The worker threads that exist now (the timer thread not counted).
  int WorkerThreads();

 private:
  struct Shared;  // the pool and the timers; the threads hold it too
  std::shared_ptr<Shared> shared_;
  std::thread timer_thread_;
};

// Makes gRPC create its default EventEngine as a LeanEventEngine with
// `idle_threads` waiting workers. Takes effect for engines gRPC creates
// later; call it before anything of gRPC is initialised. Idempotent.
void InstallLeanEventEngine(int idle_threads);

}  // namespace nv::plugin::grpcee
