// Concurrent calls of the service methods (no gRPC runtime, so that the
// ThreadSanitizer run sees only this program's own synchronisation):
// configuring while resource calls run, and many applies at once sharing the
// configured value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "schema/core_schema.h"
#include "schema/resource_data.h"

namespace {

namespace pb = ::tfplugin5;
using schema::Value;

schema::Provider Shared() {
  schema::Provider p;
  p.configure = [](schema::ResourceData&, schema::Meta* meta) {
    *meta = std::make_shared<std::atomic<int>>(0);
    return nv::Error();
  };
  schema::Resource thing;
  schema::Attribute n;
  n.type = schema::Type::kInt;
  n.required = true;
  thing.schema["n"] = n;
  thing.create = [](schema::ResourceData& d, const schema::Meta& meta) {
    std::any_cast<std::shared_ptr<std::atomic<int>>>(meta)->fetch_add(1);
    d.SetId("t" + std::to_string(d.GetInt("n")));
    return nv::Error();
  };
  p.resources["shared_thing"] = thing;
  return p;
}

TEST(ConcurrentService, ConfigureAndApplyFromManyThreads) {
  auto service = plugin::tfplugin5::NewProviderServiceForTest(Shared);
  const schema::SchemaMap s = schema::EffectiveSchema(Shared().resources.at("shared_thing"));
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      pb::Configure::Request creq;
      pb::Configure::Response cresp;
      (void)service->Configure(nullptr, &creq, &cresp);
      for (int j = 0; j < 20; ++j) {
        std::string planned;
        if (!plugin::tfplugin5::EncodeMsgpack(
                 s, Value::Object({{"n", Value::Int(i * 100 + j)}, {"id", Value::Unknown()}}),
                 &planned)
                 .ok()) {
          return;
        }
        pb::ApplyResourceChange::Request req;
        req.set_type_name("shared_thing");
        req.mutable_planned_state()->set_msgpack(planned);
        pb::ApplyResourceChange::Response resp;
        (void)service->ApplyResourceChange(nullptr, &req, &resp);
        if (resp.diagnostics_size() == 0) created.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread configured before applying, so every apply found a
  // configured provider.
  EXPECT_EQ(created.load(), 8 * 20);
}

}  // namespace
