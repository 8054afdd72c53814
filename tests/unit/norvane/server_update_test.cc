// norvane_server update, delete and read against the fake API: the shutdown
// decision, the relation changes (with the ISO-swap and boot-flag mends),
// the power step, the forced power-off before delete, and the read's
// mapping and 404 handling.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

// Runs the update, delete and read callbacks of norvane_server against a fake API that keeps a
// record of one running server. Update builds the stored and planned states from small differences
// and runs the callback; the tests then look at the recorded requests, the fake's record and the
// returned error. Tests that also need the state left by a failure build their data object
// themselves. The record and the call log live as long as the fixture, so tests with several runs
// reset them in between.
class ServerUpdateTest : public CallbackTest {
 protected:
  ServerUpdateTest() {
    // Power, cores and memory agree with Stored(), so the fake and the stored state start from the
    // same server.
    ServeServer("srv-1", json{{"name", "web"}, {"power", true}, {"cores", 4}, {"memory", 8}});
    ServePublicNetwork();
    const std::string base = "/objects/servers/srv-1";
    // Accepts the detach of each of the ten identifiers from each of the four relations, 40 routes
    // in all. Pairs that make no sense do no harm, since the tests compare the exact lines that
    // were sent.
    for (const char* rel : {"/storages/", "/networks/", "/ips/", "/isoimages/"}) {
      for (const char* uuid : {"disk-a", "disk-b", "net-1", "net-2", "pub-net", "ip4-a", "ip4-b",
                               "ip6", "iso-a", "iso-b"}) {
        api_.On("DELETE", base + rel + uuid, 204, "");
      }
    }
  }

  // A stored server: running, 4 cores, 8 GB, no relations.
  std::map<std::string, Value> Stored() const {
    return {{"id", S("srv-1")},
            {"name", S("web")},
            {"cores", I(4)},
            {"memory", I(8)},
            {"power", B(true)},
            {"legacy", B(false)},
            {"ipv4", S("")},
            {"ipv6", S("")},
            {"isoimage", S("")},
            {"labels", Strings({})},
            {"storage", Value::Set({})},
            {"network", Value::Set({})}};
  }
  // Runs the update from `prior` (over Stored()) to `planned` (over prior).
  nv::Error Update(std::map<std::string, Value> prior, std::map<std::string, Value> planned) {
    // Each layer starts from the one before, so an attribute that planned does not name is
    // unchanged. With prior legacy true and planned cores 8, the update sees legacy true on both
    // sides and cores going from 4 to 8. The fake's record is not touched by prior: a stored ip4-a
    // exists only in the state.
    auto before = Stored();
    for (auto& [k, v] : prior) before[k] = v;
    auto after = before;
    for (auto& [k, v] : planned) after[k] = v;
    auto d = ForUpdate("norvane_server", Obj(before), Obj(after));
    return ResourceOf("norvane_server").update(d, meta_);
  }
  // Looks at the calls since the last ClearCalls and says only that a shutdown was asked for, not
  // that the server is still off.
  bool ShutDown() const { return !api_.CallsTo("PATCH /objects/servers/srv-1/shutdown").empty(); }
  // The lines touching relations, in order.
  std::vector<std::string> RelationLines() const {
    std::vector<std::string> out;
    for (const auto& line : api_.Lines()) {
      for (const char* rel : {"/storages", "/networks", "/ips", "/isoimages"}) {
        // Requiring srv-1 directly before the relation keeps the lookups under /objects/ips and
        // /objects/networks out, while both the POST to a relation and the DELETE of one of its
        // members match.
        if (line.find(std::string("srv-1") + rel) != std::string::npos) out.push_back(line);
      }
    }
    return out;
  }
};

TEST_F(ServerUpdateTest, ShutdownDecision) {
  struct Case {
    const char* name;
    std::map<std::string, Value> prior, planned;
    bool shutdown;
  };
  // Raising a size is done while the server runs unless the hardware is legacy. One lowered value
  // is enough for a shutdown: cores from 4 to 2 need it even though memory rises from 8 to 16 in
  // the same update. Of the relations, addresses, networks and storages need it, but an ISO image
  // does not.
  const std::vector<Case> cases = {
      {"more memory keeps it running", {}, {{"memory", I(16)}}, false},
      {"more cores keeps it running", {}, {{"cores", I(8)}}, false},
      {"fewer cores", {}, {{"cores", I(2)}}, true},
      {"less memory", {}, {{"memory", I(4)}}, true},
      {"more cores on legacy hardware", {{"legacy", B(true)}}, {{"cores", I(8)}}, true},
      {"more memory on legacy hardware", {{"legacy", B(true)}}, {{"memory", I(16)}}, true},
      {"fewer cores, more memory", {}, {{"cores", I(2)}, {"memory", I(16)}}, true},
      {"labels only", {}, {{"labels", Strings({"x"})}}, false},
      {"name only", {}, {{"name", S("web2")}}, false},
      {"isoimage only", {}, {{"isoimage", S("iso-a")}}, false},
      {"ipv4 added", {}, {{"ipv4", S("ip4-a")}}, true},
      {"network added", {}, {{"network", Value::Set({Block("net-1", false)})}}, true},
      {"storage added", {}, {{"storage", Value::Set({Block("disk-a", false)})}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the server back on, so that a case which failed to restart it does not change the
    // decision in the next one.
    ServerRecord("srv-1")["power"] = true;
    api_.ClearCalls();
    ASSERT_TRUE(Update(c.prior, c.planned).ok());
    EXPECT_EQ(ShutDown(), c.shutdown);
    // The update record goes out every time; the power step brings the
    // server back on because `power` is true.
    EXPECT_EQ(api_.CallsTo("PATCH /objects/servers/srv-1").size(), 1u);
    EXPECT_TRUE(ServerRecord("srv-1")["power"].get<bool>());
  }
}

TEST_F(ServerUpdateTest, LoweringCoresRestartsOnlyWhenPowerIsTrue) {
  ASSERT_TRUE(Update({}, {{"cores", I(2)}}).ok());
  std::vector<std::string> lines = api_.Lines();
  // An absent line gives lines.size(), which is greater than any real position.
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // The lowered size can go out only once the server is off, and the power step has to follow it,
  // or the server would be running again when the record arrives.
  EXPECT_LT(at("PATCH /objects/servers/srv-1/shutdown"), at("PATCH /objects/servers/srv-1"));
  EXPECT_LT(at("PATCH /objects/servers/srv-1"), at("PATCH /objects/servers/srv-1/power"));
  // The shutdown turned the record's power off, so true here proves that the power request was
  // sent and took effect.
  EXPECT_TRUE(ServerRecord("srv-1")["power"].get<bool>());

  ServerRecord("srv-1")["power"] = true;
  api_.ClearCalls();
  // With power planned as false the shutdown already leaves the server in the wanted state, so no
  // power request follows.
  ASSERT_TRUE(Update({}, {{"cores", I(2)}, {"power", B(false)}}).ok());
  EXPECT_TRUE(ShutDown());
  EXPECT_TRUE(api_.CallsTo("PATCH /objects/servers/srv-1/power").empty());
  EXPECT_FALSE(ServerRecord("srv-1")["power"].get<bool>());
}

TEST_F(ServerUpdateTest, UpdateRecordCarriesCurrentValues) {
  // Clearing the labels must send an empty array; leaving the key out would not tell the platform
  // to remove the old label.
  ASSERT_TRUE(Update({{"labels", Strings({"a"})}}, {{"labels", Strings({})}}).ok());
  auto patches = api_.CallsTo("PATCH /objects/servers/srv-1");
  ASSERT_EQ(patches.size(), 1u);
  // Name, memory and cores are sent although none of them changed.
  EXPECT_EQ(patches[0].Json(), json::parse(R"({"name":"web","memory":8,"cores":4,"labels":[]})"));
  EXPECT_TRUE(RelationLines().empty());
}

TEST_F(ServerUpdateTest, RelationChanges) {
  // The field lines holds only relation requests in their order; the update record, power requests
  // and lookups are filtered out by RelationLines.
  struct Case {
    const char* name;
    std::map<std::string, Value> prior, planned;
    std::vector<std::string> lines;
  };
  const std::string b = "/objects/servers/srv-1";
  // Storages are compared one by one, networks are not. Going from disk-a to disk-a and disk-b
  // sends one POST, while going from net-1 to net-1 and net-2 sends one DELETE and two POSTs. The
  // public network is detached only when no address is left, and swapping ip4-a for ip4-b does not
  // touch it. Addresses are handled before networks, and within a relation the detach comes before
  // the attach.
  const std::vector<Case> cases = {
      {"isoimage attached", {}, {{"isoimage", S("iso-b")}}, {"POST " + b + "/isoimages"}},
      {"isoimage detached",
       {{"isoimage", S("iso-a")}},
       {{"isoimage", S("")}},
       {"DELETE " + b + "/isoimages/iso-a"}},
      // The old image goes before the new one comes.
      {"isoimage swapped",
       {{"isoimage", S("iso-a")}},
       {{"isoimage", S("iso-b")}},
       {"DELETE " + b + "/isoimages/iso-a", "POST " + b + "/isoimages"}},
      {"first address brings the public network",
       {},
       {{"ipv4", S("ip4-a")}},
       {"POST " + b + "/ips", "POST " + b + "/networks"}},
      {"last address takes the public network",
       {{"ipv4", S("ip4-a")}},
       {{"ipv4", S("")}},
       {"DELETE " + b + "/ips/ip4-a", "DELETE " + b + "/networks/pub-net"}},
      {"ipv6 added beside an unchanged ipv4 attaches the public network again",
       {{"ipv4", S("ip4-a")}},
       {{"ipv6", S("ip6")}},
       {"POST " + b + "/ips", "POST " + b + "/networks"}},
      {"ipv4 swapped keeps one address",
       {{"ipv4", S("ip4-a")}},
       {{"ipv4", S("ip4-b")}},
       {"DELETE " + b + "/ips/ip4-a", "POST " + b + "/ips"}},
      {"network added: every old one detached, every new one attached",
       {{"network", Value::Set({Block("net-1", false)})}},
       {{"network", Value::Set({Block("net-1", false), Block("net-2", true)})}},
       {"DELETE " + b + "/networks/net-1", "POST " + b + "/networks", "POST " + b + "/networks"}},
      {"storage removed and added",
       {{"storage", Value::Set({Block("disk-a", false)})}},
       {{"storage", Value::Set({Block("disk-b", false)})}},
       {"DELETE " + b + "/storages/disk-a", "POST " + b + "/storages"}},
      {"kept storage stays attached",
       {{"storage", Value::Set({Block("disk-a", true)})}},
       {{"storage", Value::Set({Block("disk-a", true), Block("disk-b", false)})}},
       {"POST " + b + "/storages"}},
      // A kept storage whose boot flag changed is attached again with it.
      {"boot flag changed",
       {{"storage", Value::Set({Block("disk-a", false)})}},
       {{"storage", Value::Set({Block("disk-a", true)})}},
       {"DELETE " + b + "/storages/disk-a", "POST " + b + "/storages"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log must hold only this case's requests, because the lists are compared in full.
    api_.ClearCalls();
    ASSERT_TRUE(Update(c.prior, c.planned).ok());
    EXPECT_EQ(RelationLines(), c.lines);
  }
}

TEST_F(ServerUpdateTest, AttachBodies) {
  ASSERT_TRUE(Update({}, {{"ipv4", S("ip4-a")}}).ok());
  // The bodies are checked here because the table of relation changes sees only method and path.
  // With at(0) a missing call throws and does not read past the end.
  EXPECT_EQ(api_.CallsTo("POST /objects/servers/srv-1/ips").at(0).Json(),
            json::parse(R"({"object_uuid":"ip4-a"})"));
  // The public network is attached with an explicit false boot flag, unlike its entry in the
  // create record, which has no such key.
  EXPECT_EQ(api_.CallsTo("POST /objects/servers/srv-1/networks").at(0).Json(),
            json::parse(R"({"bootdevice":false,"object_uuid":"pub-net"})"));

  api_.ClearCalls();
  // The storage is the same on both sides and only its flag differs, so the body has to carry the
  // new value, true.
  ASSERT_TRUE(Update({{"storage", Value::Set({Block("disk-a", false)})}},
                     {{"storage", Value::Set({Block("disk-a", true)})}})
                  .ok());
  EXPECT_EQ(api_.CallsTo("POST /objects/servers/srv-1/storages").at(0).Json(),
            json::parse(R"({"bootdevice":true,"object_uuid":"disk-a"})"));
}

TEST_F(ServerUpdateTest, FailedStepEndsTheUpdate) {
  api_.On("POST", "/objects/servers/srv-1/isoimages", 500, R"({"message":"iso broken"})");
  // Both changes are planned at once. That no address is posted shows that the ISO step comes
  // first and that its error stops the steps behind it.
  nv::Error err = Update({}, {{"isoimage", S("iso-b")}, {"ipv4", S("ip4-a")}});
  EXPECT_EQ(err.message(), "[Error] statuscode 500 returned: iso broken");
  EXPECT_TRUE(api_.CallsTo("POST /objects/servers/srv-1/ips").empty());
}

// A failed power step is the update's error, and the state is left with the
// power the server has, so that the next plan proposes the change again.
TEST_F(ServerUpdateTest, FailedPowerStepRecordsThePowerTheServerHas) {
  // The server is off in the record and in the stored state alike, so the update needs no shutdown
  // and the power step is the one that fails.
  ServerRecord("srv-1")["power"] = false;
  api_.On("PATCH", "/objects/servers/srv-1/power", 500, R"({"message":"hypervisor busy"})");
  // Built by hand and not through Update, because the data object is needed after the call to look
  // at its partial state.
  auto before = Stored();
  before["power"] = B(false);
  auto after = before;
  after["power"] = B(true);
  auto d = ForUpdate("norvane_server", Obj(before), Obj(after));
  nv::Error err = ResourceOf("norvane_server").update(d, meta_);
  EXPECT_EQ(err.message(),
            "starting the server failed: [Error] statuscode 500 returned: hypervisor busy");
  // The plan said true; the partial state must hold false, since the refused request left the
  // server off.
  EXPECT_FALSE(d.PartialState().AsMap().at("power").AsBool());
}

// A step that fails after the update shut the server down leaves it off,
// although the stored state says it runs: the state must say off.
TEST_F(ServerUpdateTest, FailureAfterTheShutdownRecordsTheServerOff) {
  // Replaces only the reply for the update record. The shutdown has its own path, so it still
  // works and switches the record off before this failure.
  api_.On("PATCH", "/objects/servers/srv-1", 500, R"({"message":"update refused"})");
  auto before = Stored();
  auto after = before;
  after["cores"] = I(2);  // lowering: needs the shutdown
  auto d = ForUpdate("norvane_server", Obj(before), Obj(after));
  nv::Error err = ResourceOf("norvane_server").update(d, meta_);
  EXPECT_EQ(err.message(), "[Error] statuscode 500 returned: update refused");
  EXPECT_TRUE(ShutDown());
  // The power step would have started the server again, but it comes after the failed record and
  // is not reached.
  EXPECT_FALSE(ServerRecord("srv-1")["power"].get<bool>());
  // Stored and planned power are both true, so false can come only from noting what the shutdown
  // did.
  EXPECT_FALSE(d.PartialState().AsMap().at("power").AsBool());
}

// --- delete ---

TEST_F(ServerUpdateTest, DeleteOfARunningServerPowersOffFirst) {
  auto d = ForDelete("norvane_server", "srv-1");
  ASSERT_TRUE(ResourceOf("norvane_server").del(d, meta_).ok());
  // Before a delete the server is switched off through the power route with false, not through the
  // shutdown route that updates use.
  auto power = api_.CallsTo("PATCH /objects/servers/srv-1/power");
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].Json(), json::parse(R"({"power":false})"));
  // The delete has to be the last request, after the power-off.
  EXPECT_EQ(api_.Lines().back(), "DELETE /objects/servers/srv-1");
}

TEST_F(ServerUpdateTest, DeleteOfAStoppedServerReadsAndDeletes) {
  // The delete learns from its first GET that the server is off and then skips the power request.
  ServerRecord("srv-1")["power"] = false;
  auto d = ForDelete("norvane_server", "srv-1");
  ASSERT_TRUE(ResourceOf("norvane_server").del(d, meta_).ok());
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/servers/srv-1",
                                                    "DELETE /objects/servers/srv-1"}));
}

TEST_F(ServerUpdateTest, DeleteOfAServerAlreadyGoneSucceeds) {
  // No record is served under this identifier. The read already finds the server missing, so the
  // delete ends with success and sends no DELETE.
  auto d = ForDelete("norvane_server", "gone");
  EXPECT_TRUE(ResourceOf("norvane_server").del(d, meta_).ok());
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/servers/gone"}));

  // Covers the other moment at which a server can vanish: the read still finds it, and only the
  // DELETE answers 404. That counts as success too.
  ServerRecord("srv-1")["power"] = false;
  api_.On("DELETE", "/objects/servers/srv-1", 404, R"({"message":"gone"})");
  auto d2 = ForDelete("norvane_server", "srv-1");
  EXPECT_TRUE(ResourceOf("norvane_server").del(d2, meta_).ok());
}

TEST_F(ServerUpdateTest, DeleteRefusedIsReturned) {
  ServerRecord("srv-1")["power"] = false;
  // Only a missing server is forgiven; a 409 means that it still exists, so the error has to reach
  // the caller.
  api_.On("DELETE", "/objects/servers/srv-1", 409, R"({"message":"locked"})");
  auto d = ForDelete("norvane_server", "srv-1");
  EXPECT_EQ(ResourceOf("norvane_server").del(d, meta_).message(),
            "[Error] statuscode 409 returned: locked");
}

// --- read ---

TEST_F(ServerUpdateTest, ReadMapsTheRecord) {
  // Replaces the whole record. It holds cases where a choice has to be made: two version 4
  // addresses, an address of family 5, two ISO images, a public network, and a network whose
  // network_uuid differs from its object_uuid.
  ServerRecord("srv-1") = json::parse(R"({
    "object_uuid": "srv-1", "name": "web", "memory": 8, "cores": 4, "hardware_profile": "q35",
    "location_uuid": "loc", "power": true, "current_price": 1.5, "availability_zone": "a",
    "auto_recovery": true, "console_token": "secret-token", "legacy": false,
    "usage_in_minutes_memory": 10, "usage_in_minutes_cores": 20, "labels": ["x", "y"],
    "relations": {
      "storages": [{"object_uuid": "disk-a", "bootdevice": true, "capacity": 10, "lun": 1,
                    "object_name": "boot", "storage_type": "vol_base"}],
      "networks": [{"object_uuid": "pub-net", "public_net": true, "network_uuid": "x"},
                   {"object_uuid": "net-1", "public_net": false, "mac": "aa:bb", "ordering": 2,
                    "network_uuid": "other", "partner_uuid": "p"}],
      "public_ips": [{"object_uuid": "ip4-a", "family": 4}, {"object_uuid": "ip6", "family": 6},
                     {"object_uuid": "ip4-b", "family": 4}, {"object_uuid": "odd", "family": 5}],
      "isoimages": [{"object_uuid": "iso-a"}, {"object_uuid": "iso-b"}]
    }})");
  auto d = ForRead("norvane_server", "srv-1");
  ASSERT_TRUE(ResourceOf("norvane_server").read(d, meta_).ok());
  // The value is kept in a local so that st, which is used down to the end of the test, has an
  // owner that lives as long.
  const Value state = d.State();
  const auto& st = state.AsMap();
  EXPECT_EQ(st.at("id").AsString(), "srv-1");
  EXPECT_EQ(st.at("hardware_profile").AsString(), "q35");
  EXPECT_EQ(st.at("console_token").AsString(), "secret-token");
  EXPECT_EQ(st.at("current_price").AsFloat(), 1.5);
  EXPECT_EQ(st.at("usage_in_minutes_cores").AsInt(), 20);
  EXPECT_EQ(st.at("ipv4").AsString(), "ip4-b");  // the last one listed
  // The family decides the attribute: ip4-a and then ip4-b go to ipv4, ip6 goes to ipv6, and the
  // entry of family 5 goes to neither.
  EXPECT_EQ(st.at("ipv6").AsString(), "ip6");
  // As with the addresses, a later entry replaces an earlier one, so iso-a is gone.
  EXPECT_EQ(st.at("isoimage").AsString(), "iso-b");
  EXPECT_EQ(st.at("labels"), Strings({"x", "y"}));

  const auto& storages = st.at("storage").AsElements();
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(storages.size(), 1u);
  EXPECT_EQ(storages[0].AsMap().at("object_uuid").AsString(), "disk-a");
  EXPECT_TRUE(storages[0].AsMap().at("bootdevice").AsBool());
  EXPECT_EQ(storages[0].AsMap().at("capacity").AsInt(), 10);

  // The public network has no block; a network's identity is object_uuid.
  const auto& networks = st.at("network").AsElements();
  // Two networks are listed, but pub-net has public_net set and is left out, so one block remains.
  ASSERT_EQ(networks.size(), 1u);
  // The record also offers other as network_uuid, which must not be taken for the identifier.
  EXPECT_EQ(networks[0].AsMap().at("object_uuid").AsString(), "net-1");
  EXPECT_EQ(networks[0].AsMap().at("mac").AsString(), "aa:bb");
  EXPECT_EQ(networks[0].AsMap().at("ordering").AsInt(), 2);
}

TEST_F(ServerUpdateTest, ReadWithoutRelationsEmptiesThem) {
  // The fixture's record names no relations. The attributes must then become empty strings and an
  // empty set, so that an earlier address or storage does not linger in the state.
  auto d = ForRead("norvane_server", "srv-1");
  ASSERT_TRUE(ResourceOf("norvane_server").read(d, meta_).ok());
  const Value state = d.State();
  const auto& st = state.AsMap();
  EXPECT_EQ(st.at("ipv4").AsString(), "");
  EXPECT_EQ(st.at("ipv6").AsString(), "");
  EXPECT_EQ(st.at("isoimage").AsString(), "");
  EXPECT_TRUE(st.at("storage").AsElements().empty());
}

TEST_F(ServerUpdateTest, ReadOfAVanishedServerDropsIt) {
  auto d = ForRead("norvane_server", "gone");
  // A missing server is not an error for a read: it reports success and signals the loss through
  // the empty identifier and the null state.
  ASSERT_TRUE(ResourceOf("norvane_server").read(d, meta_).ok());
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(d.State().IsNull());
}

TEST_F(ServerUpdateTest, ReadFailureKeepsTheIdentifier) {
  // A 500 says nothing about whether the server exists, so unlike a missing server it must give an
  // error and keep the identifier; otherwise a passing fault would drop the server from the state.
  api_.On("GET", "/objects/servers/srv-1", 500, R"({"message":"boom"})");
  auto d = ForRead("norvane_server", "srv-1");
  EXPECT_EQ(ResourceOf("norvane_server").read(d, meta_).message(),
            "[Error] statuscode 500 returned: boom");
  EXPECT_EQ(d.Id(), "srv-1");
}

}  // namespace
}  // namespace nv::norvane::testing
