// The `timeouts` block of every resource type: which operations each one
// declares and their defaults, how a configured timeout is read, and what it
// does to the waits: it replaces their own limits, and the error that ends
// an operation after it names the operation and the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "harness.h"
#include "kind_coverage.h"
#include "schema/effective_schema.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;
using schema::Operation;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class TimeoutsTest : public CallbackTest {};

TEST_F(TimeoutsTest, EveryTypeDeclaresTheOperationsThatWait) {
  using Declared = std::map<Operation, milliseconds>;
  const std::map<std::string, Declared> want = {
      {"norvane_server",
       {{Operation::kCreate, minutes(3)},
        {Operation::kUpdate, minutes(6)},
        {Operation::kDelete, minutes(2)}}},
      {"norvane_storage", {{Operation::kCreate, minutes(1)}, {Operation::kDelete, minutes(3)}}},
      {"norvane_network", {{Operation::kCreate, minutes(1)}, {Operation::kDelete, minutes(3)}}},
      {"norvane_ipv4", {{Operation::kCreate, minutes(1)}, {Operation::kDelete, minutes(3)}}},
      {"norvane_ipv6", {{Operation::kCreate, minutes(1)}, {Operation::kDelete, minutes(3)}}},
      {"norvane_sshkey", {{Operation::kCreate, minutes(1)}}},
  };
  ASSERT_EQ(provider_.resources.size(), want.size());
  for (const auto& [type, declared] : want) {
    SCOPED_TRACE(type);
    const schema::Resource& r = ResourceOf(type);
    EXPECT_EQ(r.timeouts, declared);
    // The block the host sees has one optional string per declared operation.
    const schema::SchemaMap effective = schema::EffectiveSchema(r);
    const auto& block = effective.at(std::string(schema::kTimeoutsKey));
    ASSERT_TRUE(block.elem_block);
    EXPECT_EQ(block.elem_block->attributes.size(), declared.size());
    for (const auto& [op, unused] : declared) {
      EXPECT_EQ(block.elem_block->attributes.count(std::string(schema::OperationName(op))), 1u);
    }
  }
}

TEST_F(TimeoutsTest, ConfiguredTimeoutIsOnlyWhatTheUserSet) {
  struct Case {
    const char* name;
    Value timeouts;  // the `timeouts` attribute of the planned object
    Operation op;
    std::optional<milliseconds> want;
  };
  const Value only_delete = Obj({{"create", Value::Null()}, {"delete", S("5m")}});
  const Case cases[] = {
      {"no block", Value::Null(), Operation::kCreate, std::nullopt},
      {"a block of a state written before create existed", Obj({{"delete", S("5m")}}),
       Operation::kCreate, std::nullopt},
      {"create unset beside delete", only_delete, Operation::kCreate, std::nullopt},
      {"delete set", only_delete, Operation::kDelete, minutes(5)},
      {"create set", Obj({{"create", S("1m30s")}, {"delete", Value::Null()}}), Operation::kCreate,
       seconds(90)},
      {"fractions", Obj({{"create", S("1.5s")}, {"delete", Value::Null()}}), Operation::kCreate,
       milliseconds(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ForCreate("norvane_storage", Obj({{"name", S("disk")}, {"timeouts", c.timeouts}}));
    EXPECT_EQ(ConfiguredTimeout(d, c.op), c.want);
  }
  // A delete reads the block of the stored state: the plan of a delete has none.
  auto d =
      schema::ResourceData(ResourceOf("norvane_storage"),
                           Obj({{"id", S("disk-1")}, {"timeouts", only_delete}}), Value::Null());
  EXPECT_EQ(ConfiguredTimeout(d, Operation::kDelete), minutes(5));
}

// The kinds whose create waits for one request, with a planned create each.
struct TimeoutKind {
  std::string type;
  std::string path;
  std::string key;  // of its single read's record
  std::map<std::string, Value> planned;
};

std::vector<TimeoutKind> TimeoutKinds() {
  return {
      {"norvane_storage",
       "/objects/storages",
       "storage",
       {{"name", S("disk")}, {"capacity", I(10)}}},
      {"norvane_network", "/objects/networks", "network", {{"name", S("lan")}}},
      {"norvane_ipv4", "/objects/ips", "ip", {{"name", S("v4")}}},
      {"norvane_ipv6", "/objects/ips", "ip", {}},
      {"norvane_sshkey",
       "/objects/sshkeys",
       "sshkey",
       {{"name", S("me")}, {"sshkey", S("ssh-ed25519 AAAA")}}},
  };
}

TEST_F(TimeoutsTest, EveryRegisteredTypeHasACreateWaitCase) {
  std::vector<std::string> types;
  for (const TimeoutKind& k : TimeoutKinds()) types.push_back(k.type);
  ExpectTableCoversEveryType(
      provider_.resources, types,
      {{"norvane_server", "AServerCreateSharesItsTimeoutBetweenRequestAndPowerOn"}});
}

Value WithTimeouts(std::map<std::string, Value> planned, std::map<std::string, Value> set) {
  planned["timeouts"] = Obj(std::move(set));
  return Obj(std::move(planned));
}

// The harness gives the request wait 50 ms of its own. A request that takes
// longer fails without a timeout, and succeeds within a longer one.
TEST_F(TimeoutsTest, AConfiguredCreateTimeoutReplacesTheWaitsOwnLimit) {
  for (const TimeoutKind& k : TimeoutKinds()) {
    SCOPED_TRACE(k.type);
    api_.On("POST", k.path, json{{"object_uuid", "obj-1"}, {"request_uuid", "req-1"}});
    api_.On("GET", k.path + "/obj-1", json{{k.key, {{"object_uuid", "obj-1"}}}});

    // 1 ms between polls: 200 pending answers outlast the 50 ms by far.
    api_.CompleteRequestsAfter(200);
    auto plain = ForCreate(k.type, Obj(k.planned));
    EXPECT_EQ(ResourceOf(k.type).create(plain, meta_).message(),
              "Timeout reached when waiting for request req-1 to complete");

    api_.CompleteRequestsAfter(200);
    auto patient = ForCreate(k.type, WithTimeouts(k.planned, {{"create", S("60s")}}));
    nv::Error err = ResourceOf(k.type).create(patient, meta_);
    EXPECT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(patient.Id(), "obj-1");
  }
}

TEST_F(TimeoutsTest, ACreateThatOutlastsItsTimeoutSaysSoAndKeepsTheObject) {
  api_.SetRequestsComplete(false);
  for (const TimeoutKind& k : TimeoutKinds()) {
    SCOPED_TRACE(k.type);
    api_.On("POST", k.path, json{{"object_uuid", "obj-1"}, {"request_uuid", "req-1"}});
    // Longer than the wait's own 50 ms: the configured limit is what ends it.
    auto d = ForCreate(k.type, WithTimeouts(k.planned, {{"create", S("150ms")}}));
    nv::Error err = ResourceOf(k.type).create(d, meta_);
    EXPECT_EQ(err.message(),
              "create did not finish within 0.15s: Timeout reached when waiting for request "
              "req-1 to complete");
    EXPECT_EQ(d.Id(), "obj-1");
  }
}

TEST_F(TimeoutsTest, AServerCreateSharesItsTimeoutBetweenRequestAndPowerOn) {
  ServeServer("srv-1", json{{"name", "web"}, {"power", false}});
  // The power never comes on.
  api_.On("PATCH", "/objects/servers/srv-1/power", 204, "");
  api_.On("POST", "/objects/servers",
          json{{"object_uuid", "srv-1"}, {"server_uuid", "srv-1"}, {"request_uuid", "req-1"}});
  // Each poll sleeps 1 ms first: 60 of them outlast the request wait's own
  // 50 ms, and fit in the create's timeout however slow the machine.
  api_.CompleteRequestsAfter(60);
  std::map<std::string, Value> planned = {
      {"name", S("web")}, {"cores", I(1)}, {"memory", I(1)}, {"power", B(true)}};
  auto d = ForCreate("norvane_server", WithTimeouts(planned, {{"create", S("2s")},
                                                              {"update", Value::Null()},
                                                              {"delete", Value::Null()}}));
  nv::Error err = ResourceOf("norvane_server").create(d, meta_);
  EXPECT_EQ(err.message(),
            "create did not finish within 2s: the server was created, but starting it failed: "
            "Timeout reached when trying to start system with id srv-1");
  EXPECT_EQ(d.Id(), "srv-1");
  EXPECT_EQ(api_.CallsTo("PATCH /objects/servers/srv-1/power").size(), 1u);
}

TEST_F(TimeoutsTest, AServerUpdateTimeoutNamesTheUpdate) {
  ServeServer("srv-1", json{{"name", "web"}, {"power", false}, {"cores", 1}, {"memory", 1}});
  api_.On("PATCH", "/objects/servers/srv-1/power", 204, "");  // never starts
  const std::map<std::string, Value> stored = {{"id", S("srv-1")},
                                               {"name", S("web")},
                                               {"cores", I(1)},
                                               {"memory", I(1)},
                                               {"power", B(false)},
                                               {"labels", Strings({})},
                                               {"storage", Value::Set({})},
                                               {"network", Value::Set({})}};
  struct Case {
    const char* name;
    Value timeouts;
    std::string want;
  };
  const std::string cause =
      "starting the server failed: Timeout reached when trying to start system with id srv-1";
  const Case cases[] = {
      {"without a timeout the wait's own limit ends it", Value::Null(), cause},
      {"a timeout of the update",
       Obj({{"create", Value::Null()}, {"update", S("300ms")}, {"delete", Value::Null()}}),
       "update did not finish within 0.3s: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = stored;
    planned["power"] = B(true);
    planned["timeouts"] = c.timeouts;
    auto d = ForUpdate("norvane_server", Obj(stored), Obj(planned));
    EXPECT_EQ(ResourceOf("norvane_server").update(d, meta_).message(), c.want);
  }
}

// An orderly shutdown that the guest ignores keeps its own grace period
// within a longer update timeout, so the forced power-off still follows.
TEST_F(TimeoutsTest, AShutdownsGraceStaysShortWithinALongUpdateTimeout) {
  ServeServer("srv-1", json{{"name", "web"}, {"power", true}, {"cores", 4}, {"memory", 8}});
  api_.On("PATCH", "/objects/servers/srv-1/shutdown", 204, "");  // ignored by the guest
  std::map<std::string, Value> stored = {{"id", S("srv-1")},
                                         {"name", S("web")},
                                         {"cores", I(4)},
                                         {"memory", I(8)},
                                         {"power", B(true)},
                                         {"labels", Strings({})},
                                         {"storage", Value::Set({})},
                                         {"network", Value::Set({})}};
  auto planned = stored;
  planned["cores"] = I(2);  // lowering needs the server off
  planned["timeouts"] =
      Obj({{"create", Value::Null()}, {"update", S("60s")}, {"delete", Value::Null()}});
  auto d = ForUpdate("norvane_server", Obj(stored), Obj(planned));
  nv::Error err = ResourceOf("norvane_server").update(d, meta_);
  EXPECT_TRUE(err.ok()) << err.message();
  // Off by force after the 200 ms grace, then on again.
  const auto lines = api_.Lines();
  const auto shutdown =
      std::find(lines.begin(), lines.end(), "PATCH /objects/servers/srv-1/shutdown");
  ASSERT_NE(shutdown, lines.end());
  EXPECT_NE(std::find(shutdown, lines.end(), "PATCH /objects/servers/srv-1/power"), lines.end());
}

// The retried delete keeps its meaning: it retries until the user's limit,
// and the last refusal comes back with its status, named as a timeout.
TEST_F(TimeoutsTest, ADeleteRefusedUntilItsTimeoutKeepsTheLastRefusal) {
  api_.On("DELETE", "/objects/networks/net-1", 409, R"({"message":"in use"})");
  auto d = schema::ResourceData(
      ResourceOf("norvane_network"),
      Obj({{"id", S("net-1")},
           {"name", S("lan")},
           {"timeouts", Obj({{"create", Value::Null()}, {"delete", S("600ms")}})}}),
      Value::Null());
  nv::Error err = ResourceOf("norvane_network").del(d, meta_);
  EXPECT_EQ(err.message(),
            "delete did not finish within 0.6s: [Error] statuscode 409 returned: in use");
  EXPECT_EQ(err.http_status(), 409);
  EXPECT_GE(api_.CallsTo("DELETE /objects/networks/net-1").size(), 2u);
}

}  // namespace
}  // namespace nv::norvane::testing
