// Throughput of the client against a loopback API: 1,000 sequential GETs per
// iteration, reporting requests per second and the connections opened, which
// stays at one because the shared cache reuses the connection.
#include <benchmark/benchmark.h>

#include "fake_api.h"

namespace {

constexpr int kRequests = 1000;

void BM_SequentialGets(benchmark::State& state) {
  nvtest::FakeApi api;
  api.On("GET", "/objects/sshkeys/k", 200, R"({"sshkey":{"object_uuid":"k","name":"bench"}})");
  auto http = std::make_shared<nvclient::HttpClient>();
  auto client = nvclient::NewClient(api.MakeConfig(http));
  nv::SetLogSink([](std::string_view) {});  // measure the client, not the terminal
  int64_t failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      nvclient::Sshkey key;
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

}  // namespace

BENCHMARK_MAIN();
