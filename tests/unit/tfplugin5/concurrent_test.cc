// Concurrent calls of the service methods (no gRPC runtime, so that the
// ThreadSanitizer run sees only this program's own synchronisation):
// configuring while resource calls run, and many applies at once sharing the
// configured value.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "schema/effective_schema.h"
#include "schema/resource_data.h"
#include "util/stop.h"

namespace {

namespace pb = ::tfplugin5;
using nv::schema::Value;

nv::schema::Provider Shared() {
  nv::schema::Provider p;
  p.configure = [](nv::schema::ResourceData&, nv::schema::Meta* meta) {
    *meta = std::make_shared<std::atomic<int>>(0);
    return nv::Error();
  };
  nv::schema::Resource thing;
  nv::schema::Attribute n;
  n.type = nv::schema::Type::kInt;
  n.required = true;
  thing.schema["n"] = n;
  thing.create = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    std::any_cast<std::shared_ptr<std::atomic<int>>>(meta)->fetch_add(1);
    d.SetId("t" + std::to_string(d.GetInt("n")));
    return nv::Error();
  };
  p.resources["shared_thing"] = thing;
  return p;
}

TEST(ConcurrentService, ConfigureAndApplyFromManyThreads) {
  auto service = nv::plugin::tfplugin5::NewProviderServiceForTest(Shared);
  const nv::schema::SchemaMap s =
      nv::schema::EffectiveSchema(Shared().resources.at("shared_thing"));
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      pb::Configure::Request creq;
      pb::Configure::Response cresp;
      (void)service->Configure(nullptr, &creq, &cresp);
      for (int j = 0; j < 20; ++j) {
        std::string planned;
        if (!nv::plugin::tfplugin5::EncodeMsgpack(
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

namespace {

// A provider whose create learns its identifier and then waits, as a
// create waits for the platform's request, until the instance is stopped.
nv::schema::Provider Waiting() {
  nv::schema::Provider p;
  p.configure = [](nv::schema::ResourceData& d, nv::schema::Meta* meta) {
    *meta = d.StopToken();
    return nv::Error();
  };
  nv::schema::Resource thing;
  thing.type_name = "waiting_thing";
  thing.create = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    d.SetId("known-id");
    if (nv::SleepFor(std::any_cast<std::stop_token>(meta), std::chrono::minutes(10))) {
      return nv::Error();
    }
    return nv::InterruptedError("while waiting for the platform");
  };
  p.resources["waiting_thing"] = thing;
  return p;
}

// StopProvider, and the host found gone, end a running create at once; its
// error says so and the identifier it had is handed back to the host.
TEST(StopService, StopAndAGoneHostEndARunningCreateKeepingItsId) {
  for (const bool by_host_gone : {false, true}) {
    SCOPED_TRACE(by_host_gone ? "host gone" : "StopProvider");
    std::stop_source host_gone;
    auto service = nv::plugin::tfplugin5::NewProviderServiceForTest(Waiting, host_gone.get_token());
    pb::Configure::Request creq;
    pb::Configure::Response cresp;
    ASSERT_TRUE(service->Configure(nullptr, &creq, &cresp).ok());
    ASSERT_EQ(cresp.diagnostics_size(), 0);
    const nv::schema::SchemaMap s =
        nv::schema::EffectiveSchema(Waiting().resources.at("waiting_thing"));
    std::string planned;
    ASSERT_TRUE(
        nv::plugin::tfplugin5::EncodeMsgpack(s, Value::Object({{"id", Value::Unknown()}}), &planned)
            .ok());
    pb::ApplyResourceChange::Request req;
    req.set_type_name("waiting_thing");
    req.mutable_planned_state()->set_msgpack(planned);
    pb::ApplyResourceChange::Response resp;
    std::thread apply([&] { (void)service->ApplyResourceChange(nullptr, &req, &resp); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (by_host_gone) {
      host_gone.request_stop();
    } else {
      pb::Stop::Request sreq;
      pb::Stop::Response sresp;
      ASSERT_TRUE(service->Stop(nullptr, &sreq, &sresp).ok());
    }
    apply.join();  // would take ten minutes without the stop
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).summary(),
              "waiting_thing (known-id): interrupted while waiting for the platform: the provider "
              "was asked to stop");
    Value state;
    ASSERT_TRUE(nv::plugin::tfplugin5::DecodeMsgpack(s, resp.new_state().msgpack(), &state).ok());
    EXPECT_EQ(state.AsMap().at("id"), Value::String("known-id"));
  }
}

}  // namespace
