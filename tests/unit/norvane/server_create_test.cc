// norvane_server create against the fake API: the order of its checks, the
// shape of the create record, what happens after it, and the orphan mend.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

// Runs the create callback of norvane_server against a fake API and checks the requests it sends,
// the error it returns and the identifier and state it leaves. The fixture's constructor installs
// replies under which a create succeeds; a test that needs a failure replaces one of them before
// it calls create. Plans come from Planned and ForCreate, and the recorded calls are then compared
// as whole lines or as JSON bodies. Calls pile up in api_, so a test that runs create several
// times clears them before each run.
class ServerCreateTest : public CallbackTest {
 protected:
  ServerCreateTest() {
    // The identifier srv-1 and the request req-1 both come from this one reply: the first ends up
    // in d.Id(), the second is the request that the create waits for.
    api_.On("POST", "/objects/servers",
            json{{"object_uuid", "srv-1"}, {"request_uuid", "req-1"}, {"server_uuid", "srv-1"}});
    // The server starts off, so a test that later finds its power true knows that a power request
    // changed it.
    ServeServer("srv-1", json{{"name", "web"}, {"power", false}});
    ServePublicNetwork();
    ServeAddress("ip4", 4);
    ServeAddress("ip6", 6);
  }

  // A planned create with the defaults applied; `extra` adds or overrides.
  Value Planned(std::map<std::string, Value> extra) const {
    std::map<std::string, Value> attrs = {
        {"name", S("web")},
        {"cores", I(2)},
        {"memory", I(4)},
        {"location_uuid", S("45ed677b-3702-4b36-be2a-a2eab9827950")},
        {"hardware_profile", S("default")}};
    // Assignment through the index replaces a default or adds a new key, so {"cores", I(8)} would
    // plan 8 cores and not 2, while memory stays at 4.
    for (auto& [k, v] : extra) attrs[k] = v;
    return Obj(attrs);
  }

  json CreateBody() const {
    // The match is on the whole line: a POST to /objects/servers/srv-1/storages is not counted
    // here, which is why exactly one call can be demanded even when storages are attached.
    auto posts = api_.CallsTo("POST /objects/servers");
    // A fatal ASSERT cannot be used in a function that returns a value, so the empty case is
    // handled by the null JSON below and posts[0] is not touched.
    EXPECT_EQ(posts.size(), 1u);
    return posts.empty() ? json() : posts[0].Json();
  }
};

// The family checks and the public-network lookup all come before the
// create request: a wrong address leaves nothing behind on the platform.
TEST_F(ServerCreateTest, WrongFamilyIsRefusedBeforeAnythingIsCreated) {
  // The field lines is the complete request log of a case, not a selection from it.
  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    std::string error;
    std::vector<std::string> lines;
  };
  // An address that does not exist gets the same message as one of the wrong version. In the last
  // case ip4 is read twice, once as ipv4, where it passes, and once as ipv6, where it fails, so
  // ipv4 is checked first and its answer is not reused.
  const std::vector<Case> cases = {
      {"IPv6 address as ipv4",
       {{"ipv4", S("ip6")}},
       "The IP address with UUID ip6 is not version 4",
       {"GET /objects/ips/ip6"}},
      {"IPv4 address as ipv6",
       {{"ipv6", S("ip4")}},
       "The IP address with UUID ip4 is not version 6",
       {"GET /objects/ips/ip4"}},
      {"unknown address",
       {{"ipv4", S("nope")}},
       "The IP address with UUID nope is not version 4",
       {"GET /objects/ips/nope"}},
      {"good ipv4, wrong ipv6",
       {{"ipv4", S("ip4")}, {"ipv6", S("ip4")}},
       "The IP address with UUID ip4 is not version 6",
       {"GET /objects/ips/ip4", "GET /objects/ips/ip4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole table; without this the second case would also see the
    // GET of the first.
    api_.ClearCalls();
    auto d = ForCreate("norvane_server", Planned(c.attrs));
    nv::Error err = ResourceOf("norvane_server").create(d, meta_);
    EXPECT_EQ(err.message(), c.error);
    // Comparing the full list also shows that neither the network lookup nor the POST was sent.
    EXPECT_EQ(api_.Lines(), c.lines);
    EXPECT_EQ(d.Id(), "");
  }
}

TEST_F(ServerCreateTest, MissingPublicNetworkStopsTheCreate) {
  // The lookup itself succeeds but lists no networks, so the error comes from the search for a
  // public one. The address ip4 is a valid version 4, which gets the create past the family check.
  api_.On("GET", "/objects/networks", json{{"networks", json::object()}});
  auto d = ForCreate("norvane_server", Planned({{"ipv4", S("ip4")}}));
  nv::Error err = ResourceOf("norvane_server").create(d, meta_);
  EXPECT_EQ(err.message(), "Public Network not found");
  EXPECT_TRUE(api_.CallsTo("POST /objects/servers").empty());
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ServerCreateTest, AddressBringsThePublicNetworkFirst) {
  auto d = ForCreate("norvane_server", Planned({{"ipv4", S("ip4")},
                                                {"ipv6", S("ip6")},
                                                {"network", Value::Set({Block("net-1", true)})},
                                                {"isoimage", S("iso-1")},
                                                {"labels", Strings({"blue"})}}));
  ASSERT_TRUE(ResourceOf("norvane_server").create(d, meta_).ok());
  json body = CreateBody();
  // JSON arrays compare in order, so this pins pub-net ahead of the configured net-1. The public
  // network's entry has no bootdevice key, while net-1 carries its flag.
  EXPECT_EQ(
      body["relations"]["networks"],
      json::parse(R"([{"network_uuid":"pub-net"},{"network_uuid":"net-1","bootdevice":true}])"));
  // The ipv4 address is listed before the ipv6 one.
  EXPECT_EQ(body["relations"]["public_ips"],
            json::parse(R"([{"ipaddr_uuid":"ip4"},{"ipaddr_uuid":"ip6"}])"));
  EXPECT_EQ(body["relations"]["isoimages"], json::parse(R"([{"isoimage_uuid":"iso-1"}])"));
  EXPECT_EQ(body["labels"], json::parse(R"(["blue"])"));
  EXPECT_EQ(d.Id(), "srv-1");
}

TEST_F(ServerCreateTest, NoAddressNoPublicNetworkAndMinimalRecord) {
  auto d = ForCreate("norvane_server", Planned({}));
  ASSERT_TRUE(ResourceOf("norvane_server").create(d, meta_).ok());
  // Without an address there is neither an address check nor a network lookup: only the create and
  // the read that fills the state.
  EXPECT_EQ(api_.Lines(),
            (std::vector<std::string>{"POST /objects/servers", "GET /objects/servers/srv-1"}));
  // Unused relations go out as empty arrays, but labels and power are left out altogether. The
  // order of keys in an object does not matter to this comparison.
  EXPECT_EQ(CreateBody(), json::parse(R"({"name":"web","memory":4,"cores":2,
      "location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950","hardware_profile":"default",
      "relations":{"isoimages":[],"networks":[],"public_ips":[],"storages":[]}})"));
}

// The boot storage travels in the create record; the others are attached
// afterwards, and the power-on comes last, before the read.
TEST_F(ServerCreateTest, BootStorageInRecordOthersAttachedThenPowerOn) {
  auto d = ForCreate(
      "norvane_server",
      Planned({{"storage", Value::Set({Block("disk-boot", true), Block("disk-data", false)})},
               {"power", B(true)}}));
  ASSERT_TRUE(ResourceOf("norvane_server").create(d, meta_).ok());
  EXPECT_EQ(CreateBody()["relations"]["storages"],
            json::parse(R"([{"storage_uuid":"disk-boot","bootdevice":true}])"));
  auto links = api_.CallsTo("POST /objects/servers/srv-1/storages");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Json(), json::parse(R"({"bootdevice":false,"object_uuid":"disk-data"})"));

  std::vector<std::string> lines = api_.Lines();
  // Gives the position of a line, or lines.size() when it is absent. An absent right-hand line
  // would therefore still compare as later; the power checks at the end show that the power
  // request really took place.
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("POST /objects/servers"), at("POST /objects/servers/srv-1/storages"));
  EXPECT_LT(at("POST /objects/servers/srv-1/storages"), at("PATCH /objects/servers/srv-1/power"));
  EXPECT_EQ(lines.back(), "GET /objects/servers/srv-1");
  // The first check looks at the fake's own record, the second at the state that the final read
  // took from it.
  EXPECT_TRUE(ServerRecord("srv-1")["power"].get<bool>());
  EXPECT_TRUE(d.State().AsMap().at("power").AsBool());
}

TEST_F(ServerCreateTest, PowerFalseOrUnsetSendsNoPowerRequest) {
  // An optional holding false still counts as set, so the first round plans power as false and the
  // second leaves the attribute out.
  for (auto power : {std::optional<bool>(false), std::optional<bool>()}) {
    api_.ClearCalls();
    std::map<std::string, Value> attrs;
    if (power) attrs["power"] = B(*power);
    auto d = ForCreate("norvane_server", Planned(attrs));
    ASSERT_TRUE(ResourceOf("norvane_server").create(d, meta_).ok());
    EXPECT_TRUE(api_.CallsTo("PATCH /objects/servers/srv-1/power").empty());
  }
}

// A create whose request never completes has still made a server: the
// identifier is set before the error, so the host keeps it (tainted).
TEST_F(ServerCreateTest, WaitFailureKeepsTheIdentifier) {
  // The POST is still accepted, so the server exists; only the wait for req-1 runs into its
  // timeout.
  api_.SetRequestsComplete(false);
  auto d = ForCreate("norvane_server", Planned({}));
  nv::Error err = ResourceOf("norvane_server").create(d, meta_);
  EXPECT_EQ(err.message(),
            "Error waiting for server (web) to be created: Timeout reached when waiting for "
            "request req-1 to complete");
  EXPECT_EQ(d.Id(), "srv-1");
}

TEST_F(ServerCreateTest, RefusedPostSetsNoIdentifier) {
  // The message carries the same prefix as a failed wait, so the identifier is what tells the two
  // apart: empty here, because no server was made.
  api_.On("POST", "/objects/servers", 400, R"({"message":"cores out of range"})");
  auto d = ForCreate("norvane_server", Planned({}));
  nv::Error err = ResourceOf("norvane_server").create(d, meta_);
  EXPECT_EQ(err.message(),
            "Error waiting for server (web) to be created: [Error] statuscode 400 returned: cores "
            "out of range");
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ServerCreateTest, FailedStorageAttachIsReturnedWithTheIdentifierSet) {
  api_.On("POST", "/objects/servers/srv-1/storages", 409, R"({"message":"storage busy"})");
  // Only a storage without the boot flag is attached by a separate request, so disk-data has to be
  // a non-boot storage to reach the failing route.
  auto d =
      ForCreate("norvane_server", Planned({{"storage", Value::Set({Block("disk-data", false)})}}));
  nv::Error err = ResourceOf("norvane_server").create(d, meta_);
  EXPECT_EQ(err.message(), "[Error] statuscode 409 returned: storage busy");
  EXPECT_EQ(d.Id(), "srv-1");
}

// A power-on that fails is the create's error, not a quiet DEBUG line; the
// server stays in the state with the power it really has, so the next plan
// proposes powering it on.
TEST_F(ServerCreateTest, FailedPowerOnIsAnErrorAndTheStateShowsTheServerOff) {
  // Each fault is a function because both replace the reply of the same route; it must be
  // installed just before its own case runs.
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string want;
  } cases[] = {
      {"refused",
       [&] {
         api_.On("PATCH", "/objects/servers/srv-1/power", 500, R"({"message":"hypervisor busy"})");
       },
       "the server was created, but starting it failed: [Error] statuscode 500 returned: "
       "hypervisor busy"},
      {"never on", [&] { api_.On("PATCH", "/objects/servers/srv-1/power", 204, ""); },
       "the server was created, but starting it failed: Timeout reached when trying to start "
       "system with id srv-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    api_.ClearCalls();
    auto d = ForCreate("norvane_server", Planned({{"power", B(true)}}));
    nv::Error err = ResourceOf("norvane_server").create(d, meta_);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(d.Id(), "srv-1");
    // The plan asked for true; false can only come from the read after the failure.
    EXPECT_FALSE(d.State().AsMap().at("power").AsBool());
    EXPECT_EQ(api_.Lines().back(), "GET /objects/servers/srv-1");  // read back after the failure
  }
}

}  // namespace
}  // namespace nv::norvane::testing
