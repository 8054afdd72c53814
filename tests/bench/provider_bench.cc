// The per-call hot paths of the provider as the host drives them: the
// msgpack codec of a server object, one PlanResourceChange, one ReadResource
// (with the API's answer decoded from JSON, over a loopback fake API), the
// JSON decode of a server record alone, the provider's construction that
// every start pays, and the protocol-4 flat-map conversion.
//
//   build/tests/bench/nv_provider_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>

#include "norvane/provider.h"
#include "nvclient/json_codec.h"
#include "nvclient/json_records.h"
#include "plugin/grpc/services.h"
#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "plugin/grpc/tls.h"
#include "schema/effective_schema.h"
#include "schema/flatmap.h"
#include "support/fake_api.h"
#include "util/log.h"

namespace {

namespace pb = ::tfplugin5;
using nv::schema::Value;

// The record, its networks, addresses and storages, the fake API's path and the id in the read
// request have to name the same server, so they share this constant.
constexpr char kServerUuid[] = "5d2b1c1e-0a3f-4c5e-9d6a-7b8c9d0e1f20";

// The index is padded to four digits to complete the last UUID group. Storage(1, true) gives an
// object_uuid ending in 944455550001, the name disk-1, capacity 11 and lun 1.
std::string Storage(int i, bool boot) {
  return fmt::format(
      R"({{"object_uuid":"8c1f7a9e-1111-4222-8333-94445555{0:04}","object_name":"disk-{0}",)"
      R"("capacity":{1},"storage_type":"storage","target":0,"lun":{0},"controller":0,)"
      R"("create_time":"2026-12-20T10:00:00Z","bootdevice":{2},"bus":0,)"
      R"("last_used_template":"4db64bfc-9fb2-4976-80b5-94ff43b1233a","license_product_no":0,)"
      R"("server_uuid":"{3}"}})",
      i, 10 + i, boot ? "true" : "false", kServerUuid);
}

// A server record as the API answers it: two storages, two networks, an
// address of each family, an ISO image and labels.
std::string ServerRecord() {
  std::string networks = fmt::format(
      R"([{{"l2security":false,"server_uuid":"{0}","create_time":"2026-12-20T10:00:00Z",)"
      R"("public_net":true,"firewall_template_uuid":"","object_name":"Public Network",)"
      R"("mac":"00:16:3e:00:00:01","bootdevice":false,"partner_uuid":"","ordering":0,)"
      R"("firewall":"","network_type":"network","network_uuid":"2c8a1f0e-7b53-4d6e-9a41-0f3c5e8d2b17",)"
      R"("object_uuid":"2c8a1f0e-7b53-4d6e-9a41-0f3c5e8d2b17"}},)"
      R"({{"l2security":true,"server_uuid":"{0}","create_time":"2026-12-20T10:00:00Z",)"
      R"("public_net":false,"object_name":"private","mac":"00:16:3e:00:00:02",)"
      R"("bootdevice":false,"ordering":1,"network_type":"network",)"
      R"("network_uuid":"9a8b7c6d-1111-4222-8333-944455556666",)"
      R"("object_uuid":"9a8b7c6d-1111-4222-8333-944455556666"}}])",
      kServerUuid);
  std::string ips = fmt::format(
      R"([{{"server_uuid":"{0}","create_time":"2026-12-20T10:00:00Z","prefix":"198.18.0.7/32",)"
      R"("family":4,"object_uuid":"a1a2a3a4-1111-4222-8333-944455556666","ip":"198.18.0.7"}},)"
      R"({{"server_uuid":"{0}","create_time":"2026-12-20T10:00:00Z","prefix":"2001:db8:0:7::/64",)"
      R"("family":6,"object_uuid":"b1b2b3b4-1111-4222-8333-944455556666","ip":"2001:db8:0:7::1"}}])",
      kServerUuid);
  // The nested parts go in as arguments, and format does not parse arguments again, so their
  // braces are already single here. In the template itself a literal brace is doubled: the six at
  // the end close relations, server and the outer object.
  return fmt::format(
      R"({{"server":{{"object_uuid":"{0}","name":"bench","memory":4,"cores":2,)"
      R"("hardware_profile":"default","status":"active",)"
      R"("location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950","power":true,)"
      R"("current_price":0.0132,"availability_zone":"","auto_recovery":true,"legacy":false,)"
      R"("console_token":"console-secret","usage_in_minutes_memory":120,"usage_in_minutes_cores":60,)"
      R"("labels":["bench","web","prod"],"relations":{{)"
      R"("isoimages":[{{"object_uuid":"5f2e8d1c-4b3a-4f9e-8d7c-6b5a4f3e2d1c","object_name":"Debian 12 netinst",)"
      R"("private":false,"create_time":"2026-12-20T10:00:00Z"}}],)"
      R"("networks":{1},"public_ips":{2},"storages":[{3},{4}]}}}}}})",
      kServerUuid, networks, ips, Storage(1, true), Storage(2, false));
}

// One configured provider service over a fake API that serves one server.
struct Fixture {
  // Declared before service and so destroyed after it, because the service is configured with this
  // API's address.
  nv::nvtest::FakeApi api;
  std::unique_ptr<pb::Provider::Service> service;
  nv::schema::SchemaMap server_schema;
  std::string state_msgpack;  // the server's state as ReadResource answers it

  // The order matters: the routes exist before the service can ask for them, server_schema is set
  // before Read() encodes with it, and Configure comes before the first read, whose answer becomes
  // the state that the benchmarks share.
  Fixture() {
    nv::SetLogSink([](std::string_view) {});  // measure the calls, not the log
    api.On("GET", "/objects/servers", 200, R"({"servers":{}})");
    api.On("GET", std::string("/objects/servers/") + kServerUuid, 200, ServerRecord());
    service = nv::plugin::tfplugin5::NewProviderServiceForTest(nv::norvane::Provider);
    // A second provider built only to look up schemas; the service is given the function itself,
    // not this object.
    nv::schema::Provider provider = nv::norvane::Provider();
    server_schema = nv::schema::EffectiveSchema(provider.resources.at("norvane_server"));

    pb::Configure::Request configure;
    std::string config;
    (void)nv::plugin::tfplugin5::EncodeMsgpack(
        provider.schema,
        Value::Object({{"uuid", Value::String("user")},
                       {"token", Value::String("token")},
                       {"api_url", Value::String(api.url())}}),
        &config);
    configure.mutable_config()->set_msgpack(config);
    pb::Configure::Response configured;
    // Handlers are called directly with a null context, so the timings hold the provider's work
    // and no gRPC transport.
    service->Configure(nullptr, &configure, &configured);
    // Any diagnostic ends the process, whatever its severity, since benchmarks over a
    // half-configured service would time its error paths.
    if (configured.diagnostics_size() > 0) {
      std::fprintf(stderr, "configure: %s\n", configured.diagnostics(0).detail().c_str());
      std::abort();
    }
    pb::ReadResource::Response read = Read();
    state_msgpack = read.new_state().msgpack();
  }
  ~Fixture() { nv::SetLogSink(nullptr); }

  // Needs only server_schema and a configured service, not state_msgpack, which is why the
  // constructor can use it to produce that state.
  pb::ReadResource::Response Read() {
    pb::ReadResource::Request req;
    req.set_type_name("norvane_server");
    // The request's state holds nothing but the id, so the other attributes in the answer do not
    // come from the caller, and repeated calls send the same request.
    std::string id_only;
    (void)nv::plugin::tfplugin5::EncodeMsgpack(
        server_schema, Value::Object({{"id", Value::String(kServerUuid)}}), &id_only);
    req.mutable_current_state()->set_msgpack(id_only);
    pb::ReadResource::Response resp;
    service->ReadResource(nullptr, &req, &resp);
    if (resp.diagnostics_size() > 0) {
      std::fprintf(stderr, "read: %s\n", resp.diagnostics(0).detail().c_str());
      std::abort();
    }
    return resp;
  }

  // Decodes afresh on each call, so the benchmarks call it before their timed loops.
  Value State() const {
    Value v;
    (void)nv::plugin::tfplugin5::DecodeMsgpack(server_schema, state_msgpack, &v);
    return v;
  }

  // What the user writes for that server: the state without the attributes
  // that only the provider fills.
  Value Config() const {
    // Works on a copy of the attributes that can be edited freely.
    std::map<std::string, Value> attrs = State().AsMap();
    for (const auto& [name, attr] : server_schema) {
      // An attribute that is both optional and computed keeps its value from the state, as though
      // the user had written it. Only the purely computed ones become null.
      if (attr.computed && !attr.optional && !attr.required) attrs[name] = Value::Null();
    }
    return Value::Object(std::move(attrs));
  }
};

Fixture& Shared() {
  // Built on first use and kept until the process exits, so the set-up runs once for the
  // benchmarks that share it. Its destructor does not run, so the log stays silenced. Callers
  // fetch it before their loop to keep the set-up out of the measured time.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_MsgpackDecodeServer(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    // A fresh value each time, so that no iteration reuses storage from the one before; building
    // and destroying it is part of the time.
    Value v;
    benchmark::DoNotOptimize(
        nv::plugin::tfplugin5::DecodeMsgpack(f.server_schema, f.state_msgpack, &v));
    benchmark::DoNotOptimize(v);
  }
  // The bytes are those of the encoded state, so the rate reads as msgpack input consumed per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.state_msgpack.size()));
}
BENCHMARK(BM_MsgpackDecodeServer);

void BM_MsgpackEncodeServer(benchmark::State& state) {
  Fixture& f = Shared();
  // Decoded once outside the loop, so only the encoding is timed.
  const Value v = f.State();
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(nv::plugin::tfplugin5::EncodeMsgpack(f.server_schema, v, &out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MsgpackEncodeServer);

void BM_PlanResourceChange(benchmark::State& state) {
  Fixture& f = Shared();
  // The request is built once and reused; only the response is new in each iteration.
  pb::PlanResourceChange::Request req;
  req.set_type_name("norvane_server");
  req.mutable_prior_state()->set_msgpack(f.state_msgpack);
  std::string config;
  (void)nv::plugin::tfplugin5::EncodeMsgpack(f.server_schema, f.Config(), &config);
  req.mutable_config()->set_msgpack(config);
  // The proposed state is the same bytes as the prior state, so the request is for a server that
  // the user left unchanged.
  req.mutable_proposed_new_state()->set_msgpack(f.state_msgpack);
  for (auto _ : state) {
    pb::PlanResourceChange::Response resp;
    f.service->PlanResourceChange(nullptr, &req, &resp);
    benchmark::DoNotOptimize(resp);
    // A plan that reports a diagnostic marks the run as failed, with the first summary as its
    // message, instead of passing off an error path as a timing.
    if (resp.diagnostics_size() > 0) state.SkipWithError(resp.diagnostics(0).summary().c_str());
  }
}
BENCHMARK(BM_PlanResourceChange);

// One refresh: decode the state, GET the server over loopback, decode its
// JSON, write the state, encode it.
void BM_ReadResource(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    // Read() also builds and encodes its small id-only request, so that cost is included here.
    pb::ReadResource::Response resp = f.Read();
    benchmark::DoNotOptimize(resp);
  }
}
// Wall-clock time, because part of the call is spent waiting for the loopback answer, which this
// thread's CPU time would leave out.
BENCHMARK(BM_ReadResource)->UseRealTime();

// Out of line so that a profile (tests/bench/callgrind_per_call.py) can
// count its calls.
[[gnu::noinline]] void DecodeServerRecord(std::string_view text, nv::nvclient::Server* server) {
  nv::nvclient::json::DecodeText(text, server);
}

void BM_JsonDecodeServerRecord(benchmark::State& state) {
  // Built once outside the loop. The text includes the outer "server" object, as the API would
  // send it.
  const std::string text = ServerRecord();
  for (auto _ : state) {
    nv::nvclient::Server server;
    DecodeServerRecord(text, &server);
    benchmark::DoNotOptimize(server);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeServerRecord);

// What each start pays before it can answer GetSchema.
void BM_ProviderConstruction(benchmark::State& state) {
  for (auto _ : state) {
    // The service is destroyed at the end of each iteration, so its teardown is timed together
    // with its construction.
    auto service = nv::plugin::tfplugin5::NewProviderServiceForTest(nv::norvane::Provider);
    benchmark::DoNotOptimize(service);
  }
}
BENCHMARK(BM_ProviderConstruction)->Unit(benchmark::kMicrosecond);

void BM_FlatmapFlatten(benchmark::State& state) {
  Fixture& f = Shared();
  const Value v = f.State();
  for (auto _ : state) {
    nv::schema::FlatMap flat = nv::schema::Flatten(f.server_schema, v);
    benchmark::DoNotOptimize(flat);
  }
}
BENCHMARK(BM_FlatmapFlatten);

void BM_FlatmapUnflatten(benchmark::State& state) {
  Fixture& f = Shared();
  // Flattened once beforehand, so that the loop times only the way back.
  const nv::schema::FlatMap flat = nv::schema::Flatten(f.server_schema, f.State());
  for (auto _ : state) {
    Value v;
    benchmark::DoNotOptimize(nv::schema::Unflatten(f.server_schema, flat, &v));
    benchmark::DoNotOptimize(v);
  }
  // Shows how many flat entries one timed conversion handles, to put the time in proportion.
  state.counters["keys"] = static_cast<double>(flat.size());
}
BENCHMARK(BM_FlatmapUnflatten);

// What automatic mTLS adds to each start: a fresh P-256 key and its
// self-signed certificate, and gRPC's server credentials built from them.
void BM_GenerateServerCertificate(benchmark::State& state) {
  for (auto _ : state) {
    nv::plugin::tls::ServerCertificate cert;
    if (!nv::plugin::tls::GenerateServerCertificate(std::chrono::system_clock::now(), &cert).ok()) {
      state.SkipWithError("certificate");
    }
    benchmark::DoNotOptimize(cert);
  }
}
BENCHMARK(BM_GenerateServerCertificate)->Unit(benchmark::kMicrosecond);

void BM_ServerCredentials(benchmark::State& state) {
  // One certificate serves all the iterations; making it has its own benchmark above.
  nv::plugin::tls::ServerCertificate cert;
  (void)nv::plugin::tls::GenerateServerCertificate(std::chrono::system_clock::now(), &cert);
  for (auto _ : state) {
    grpc::SslServerCredentialsOptions options(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    // The self-signed certificate also stands in for the host's as the client root. No client
    // connects here, so it only has to be a certificate.
    options.pem_root_certs = cert.cert_pem;
    options.pem_key_cert_pairs.push_back({cert.key_pem, cert.cert_pem});
    auto creds = grpc::SslServerCredentials(options);
    benchmark::DoNotOptimize(creds);
  }
}
BENCHMARK(BM_ServerCredentials)->Unit(benchmark::kMicrosecond);

// The TLS set-up proper happens when the server starts: gRPC parses the key,
// the certificate and the host's certificate and builds its TLS context.
// Against a plaintext start of the same server, this shows its cost.
void ServerStart(benchmark::State& state, bool tls) {
  // Made before the loop in both modes, so key generation does not blur the comparison between
  // plaintext and TLS.
  nv::plugin::tls::ServerCertificate cert;
  (void)nv::plugin::tls::GenerateServerCertificate(std::chrono::system_clock::now(), &cert);
  for (auto _ : state) {
    // Both modes create these; the TLS mode then replaces them with its own.
    std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
    if (tls) {
      grpc::SslServerCredentialsOptions options(
          GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
      options.pem_root_certs = cert.cert_pem;
      options.pem_key_cert_pairs.push_back({cert.key_pem, cert.cert_pem});
      creds = grpc::SslServerCredentials(options);
    }
    // The builder does not take ownership of the service, which must outlive the server. Declared
    // first, it is destroyed last.
    nv::plugin::goplugin::HealthService health;
    grpc::ServerBuilder builder;
    builder.RegisterService(&health);
    // Port 0 in the address asks the system for a free port. BuildAndStart stores the chosen one
    // here, and it stays 0 when the bind fails, which is why the check below looks at both values.
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", creds, &port);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) state.SkipWithError("server did not start");
    // A deadline of now makes the shutdown cancel pending work instead of waiting for it. Shutdown
    // and teardown count towards the time in both modes.
    if (server) server->Shutdown(std::chrono::system_clock::now());
  }
}
void BM_ServerStartPlaintext(benchmark::State& state) { ServerStart(state, false); }
void BM_ServerStartTls(benchmark::State& state) { ServerStart(state, true); }
BENCHMARK(BM_ServerStartPlaintext)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerStartTls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
