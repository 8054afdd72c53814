// Throughput of the client against a loopback API: 1,000 sequential GETs per
// iteration, reporting requests per second and the connections opened, which
// stays at one because each transfer keeps its connection between requests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_api.h"
#include "util/log.h"

namespace {

constexpr int kRequests = 1000;

void BM_SequentialGets(benchmark::State& state) {
  nv::nvtest::FakeApi api;
  api.On("GET", "/objects/sshkeys/k", 200, R"({"sshkey":{"object_uuid":"k","name":"bench"}})");
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  nv::SetLogSink([](std::string_view) {});  // measure the client, not the terminal
  int64_t failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      nv::nvclient::Sshkey key;
      if (!client->GetSshkey("k", &key).ok()) ++failures;
      benchmark::DoNotOptimize(key);
    }
  }
  nv::SetLogSink(nullptr);
  state.counters["requests_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRequests), benchmark::Counter::kIsRate);
  state.counters["connections_opened"] = static_cast<double>(http->connections_opened());
  state.counters["threads_used"] = 1;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 1,000 GETs spread over several threads sharing one client: the
// connections opened stay at most one per thread.
void BM_ParallelGets(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  nv::nvtest::FakeApi api;
  api.On("GET", "/objects/sshkeys/k", 200, R"({"sshkey":{"object_uuid":"k","name":"bench"}})");
  auto http = std::make_shared<nv::nvclient::HttpClient>();
  auto client = nv::nvclient::NewClient(api.MakeConfig(http));
  nv::SetLogSink([](std::string_view) {});
  std::atomic<int64_t> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = 0; i < kRequests / threads; ++i) {
          nv::nvclient::Sshkey key;
          if (!client->GetSshkey("k", &key).ok()) ++failures;
        }
      });
    }
    for (auto& th : pool) th.join();
  }
  nv::SetLogSink(nullptr);
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (kRequests / threads) * threads),
                         benchmark::Counter::kIsRate);
  state.counters["connections_opened"] = static_cast<double>(http->connections_opened());
  state.counters["threads_used"] = threads;
  state.counters["failures"] = static_cast<double>(failures.load());
}
BENCHMARK(BM_ParallelGets)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
