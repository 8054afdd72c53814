// The service behind a real gRPC server on 127.0.0.1, called through the
// generated client stub from several threads at once (the host calls
// concurrently; the configured value must be shared safely).
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "schema/effective_schema.h"
#include "schema/resource_data.h"

namespace {

namespace pb = ::tfplugin5;
using nv::schema::Value;

// The total that create stores mixes the configured base with the request's own n, so one number
// shows both that the configuration arrived and that no other call's input got in. With base 100
// and n 3 the identifier is t-3 and the total 103.
nv::schema::Provider Counter() {
  nv::schema::Provider p;
  nv::schema::Attribute base;
  base.type = nv::schema::Type::kInt;
  base.optional = true;
  p.schema["base"] = base;
  // The value is kept behind a shared pointer to const, so concurrent creates can read it without
  // a lock. create must cast to exactly this pointer type, const included, or any_cast throws.
  p.configure = [](nv::schema::ResourceData& d, nv::schema::Meta* meta) {
    *meta = std::make_shared<const int64_t>(d.GetInt("base"));
    return nv::Error();
  };
  nv::schema::Resource thing;
  nv::schema::Attribute n;
  n.type = nv::schema::Type::kInt;
  n.required = true;
  thing.schema["n"] = n;
  nv::schema::Attribute total;
  total.type = nv::schema::Type::kInt;
  total.computed = true;
  thing.schema["total"] = total;
  thing.create = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    const int64_t base_value = *std::any_cast<std::shared_ptr<const int64_t>>(meta);
    d.SetId("t-" + std::to_string(d.GetInt("n")));
    return d.Set("total", Value::Int(base_value + d.GetInt("n")));
  };
  thing.read = [](nv::schema::ResourceData&, const nv::schema::Meta&) { return nv::Error(); };
  thing.del = [](nv::schema::ResourceData&, const nv::schema::Meta&) { return nv::Error(); };
  p.resources["counter_thing"] = thing;
  return p;
}

TEST(GrpcService, ConcurrentCallsOverARealChannel) {
  // Declared before the server, and so destroyed after it: the builder registers a bare pointer,
  // and the service has to outlive the server using it.
  std::unique_ptr<grpc::Service> service = nv::plugin::tfplugin5::NewProviderService(Counter);
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port. The number is written to port during BuildAndStart,
  // so it can be read only after that call.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(service.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  ASSERT_GT(port, 0);
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto stub = pb::Provider::NewStub(channel);

  {
    // A client context serves a single call, which is why each call in this test makes its own.
    grpc::ClientContext ctx;
    pb::GetProviderSchema::Request req;
    pb::GetProviderSchema::Response resp;
    ASSERT_TRUE(stub->GetSchema(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.resource_schemas().count("counter_thing"), 1u);
  }
  // A second call of the factory gives the client side the same schemas the server works from, so
  // both ends agree on the encoding.
  const nv::schema::Provider def = Counter();
  const nv::schema::SchemaMap thing =
      nv::schema::EffectiveSchema(def.resources.at("counter_thing"));
  {
    grpc::ClientContext ctx;
    pb::Configure::Request req;
    std::string bytes;
    // The configuration is encoded with the provider's own schema as declared; EffectiveSchema is
    // applied to the resource only.
    ASSERT_TRUE(nv::plugin::tfplugin5::EncodeMsgpack(
                    def.schema, Value::Object({{"base", Value::Int(100)}}), &bytes)
                    .ok());
    req.mutable_config()->set_msgpack(bytes);
    pb::Configure::Response resp;
    ASSERT_TRUE(stub->Configure(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0);
  }

  constexpr int kThreads = 8;
  // Sized before any thread starts, so each thread writes its own element and needs no lock. The
  // -1 stays in place when a thread gives up early, and the comparison at the end then fails for
  // that index.
  std::vector<int64_t> totals(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      std::string planned;
      // id and total are sent as unknown because create decides them; only n is known at this
      // point.
      if (!nv::plugin::tfplugin5::EncodeMsgpack(
               thing,
               Value::Object(
                   {{"n", Value::Int(i)}, {"id", Value::Unknown()}, {"total", Value::Unknown()}}),
               &planned)
               .ok()) {
        return;
      }
      grpc::ClientContext ctx;
      pb::ApplyResourceChange::Request req;
      req.set_type_name("counter_thing");
      req.mutable_planned_state()->set_msgpack(planned);
      pb::ApplyResourceChange::Response resp;
      if (!stub->ApplyResourceChange(&ctx, req, &resp).ok() || resp.diagnostics_size() != 0) return;
      Value state;
      if (!nv::plugin::tfplugin5::DecodeMsgpack(thing, resp.new_state().msgpack(), &state).ok())
        return;
      totals[i] = state.AsMap().at("total").AsInt();
    });
  }
  // Joining comes first: it makes the threads' writes visible here and ends their use of the
  // locals they captured by reference.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(totals[i], 100 + i) << i;
  server->Shutdown();
}

}  // namespace
