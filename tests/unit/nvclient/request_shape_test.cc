// Every operation's request on the wire: method, path, exact body, headers.
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_api.h"
#include "util/version.h"

namespace {

using nv::nvclient::Client;

// Runs the client's operations against a fake API and compares what arrives with a table of
// expected requests. Cases() builds that table, one row for a call and the method, path and body
// it must produce. The test then makes the calls in order through a single client, clears the
// recorded requests before a row and inspects the first one recorded after it. A create is
// followed by a status request, so its row also checks the second request. Bodies are compared as
// text, so key order, left-out keys and the closing newline all count.
constexpr char kShapeServer[] = "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10";

// One row of the table. The path is a std::string because many rows join it from the server prefix
// at run time, while the other texts are literals that outlive the table.
struct ShapeCase {
  const char* name;
  // Makes the call under test. Reads and creates get a null result pointer, since the request
  // matters here and not the parsed answer.
  std::function<nv::Error(const Client&)> call;
  const char* method;
  std::string path;
  const char* body;  // exact text; "" for a request without a body
};

// Builds the rows afresh and returns them by value. The calls run after this function has
// returned, so the lambdas that need a local request capture it by copy; a reference would dangle.
std::vector<ShapeCase> Cases() {
  using namespace nv::nvclient;
  // Used for the expected paths alone. The calls pass kShapeServer themselves, which a lambda can
  // name without a capture because it is a constant at namespace scope.
  const std::string srv = std::string("/objects/servers/") + kShapeServer;
  ServerCreateRequest full;
  full.Name = "web";
  full.Memory = 4;
  full.Cores = 2;
  full.LocationUuid = "loc";
  full.HardwareProfile = "q35";
  full.AvailablityZone = "a";
  full.Labels = {"x", "<y>&"};
  full.Relations.IsoImages = {{"iso1"}};
  // A false boot flag is left out of a create, so this entry becomes just {"network_uuid":"n1"}.
  full.Relations.Networks = {{"n1", false}};
  full.Relations.PublicIps = {{"ip1"}};
  // One disk of each kind: s1 must carry "bootdevice":true and s2 must have no such key.
  full.Relations.Storages = {{"s1", true}, {"s2", false}};
  StorageTemplate tpl_all{{"k1", "k2"}, "t1", "pw", "plain", "h"};
  // The other fields stay at their defaults, and the expected template then holds template_uuid
  // and nothing else.
  StorageTemplate tpl_uuid;
  tpl_uuid.TemplateUuid = "t1";

  // Creates and updates treat empty values differently. An empty label list is dropped from a
  // create but sent as [] by an update, so an update without labels still puts the key on the
  // wire.
  return {
      {"create server, no relations",
       [](const Client& c) {
         // The empty hardware profile, zone and labels vanish from the body, but relations stays
         // with its four empty arrays.
         return c.CreateServer({"web", 4, 2, "loc", "", "", {}, {}}, nullptr);
       },
       "POST", "/objects/servers",
       R"({"name":"web","memory":4,"cores":2,"location_uuid":"loc","relations":{"isoimages":[],"networks":[],"public_ips":[],"storages":[]}})"
       "\n"},
      {"create server, everything set",
       [full](const Client& c) { return c.CreateServer(full, nullptr); }, "POST",
       "/objects/servers",
       R"({"name":"web","memory":4,"cores":2,"location_uuid":"loc","hardware_profile":"q35","availability_zone":"a","labels":["x","\u003cy\u003e\u0026"],"relations":{"isoimages":[{"isoimage_uuid":"iso1"}],"networks":[{"network_uuid":"n1"}],"public_ips":[{"ipaddr_uuid":"ip1"}],"storages":[{"storage_uuid":"s1","bootdevice":true},{"storage_uuid":"s2"}]}})"
       "\n"},
      {"update server, all empty", [](const Client& c) { return c.UpdateServer(kShapeServer, {}); },
       "PATCH", srv, "{\"labels\":[]}\n"},
      {"update server, all set",
       [](const Client& c) {
         // The values stand in the order of the expected keys: name, zone, memory 8, cores 4,
         // labels.
         return c.UpdateServer(kShapeServer, {"n", "z", 8, 4, {"a"}});
       },
       "PATCH", srv,
       R"({"name":"n","availability_zone":"z","memory":8,"cores":4,"labels":["a"]})"
       "\n"},
      {"get server", [](const Client& c) { return c.GetServer(kShapeServer, nullptr); }, "GET", srv,
       ""},
      {"list servers", [](const Client& c) { return c.GetServerList(nullptr); }, "GET",
       "/objects/servers", ""},
      {"delete server", [](const Client& c) { return c.DeleteServer(kShapeServer); }, "DELETE", srv,
       ""},
      {"link storage, not boot",
       [](const Client& c) {
         // A link states the flag even when it is false, unlike the relations of a create, where
         // false is left out.
         return c.LinkStorage(kShapeServer, "st", nv::nvclient::BootDevice::kNo);
       },
       "POST", srv + "/storages", "{\"bootdevice\":false,\"object_uuid\":\"st\"}\n"},
      {"link network, boot",
       [](const Client& c) {
         return c.LinkNetwork(kShapeServer, "nw", nv::nvclient::BootDevice::kYes);
       },
       "POST", srv + "/networks", "{\"bootdevice\":true,\"object_uuid\":\"nw\"}\n"},
      {"link iso image", [](const Client& c) { return c.LinkIsoimage(kShapeServer, "iso"); },
       "POST", srv + "/isoimages", "{\"object_uuid\":\"iso\"}\n"},
      {"link ip", [](const Client& c) { return c.LinkIp(kShapeServer, "ip"); }, "POST",
       srv + "/ips", "{\"object_uuid\":\"ip\"}\n"},
      {"unlink storage", [](const Client& c) { return c.UnlinkStorage(kShapeServer, "st"); },
       "DELETE", srv + "/storages/st", ""},
      {"unlink network", [](const Client& c) { return c.UnlinkNetwork(kShapeServer, "nw"); },
       "DELETE", srv + "/networks/nw", ""},
      {"unlink iso image", [](const Client& c) { return c.UnlinkIsoimage(kShapeServer, "iso"); },
       "DELETE", srv + "/isoimages/iso", ""},
      {"unlink ip", [](const Client& c) { return c.UnlinkIp(kShapeServer, "ip"); }, "DELETE",
       srv + "/ips/ip", ""},
      {"create storage, class only",
       [](const Client& c) {
         // No template is given, so the body has no template key at all, rather than a null or an
         // empty object.
         return c.CreateStorage({10, "loc", "disk", "storage_high", std::nullopt, {}}, nullptr);
       },
       "POST", "/objects/storages",
       "{\"capacity\":10,\"location_uuid\":\"loc\",\"name\":\"disk\",\"storage_type\":\"storage_"
       "high\"}\n"},
      {"create storage, template uuid only",
       [tpl_uuid](const Client& c) {
         // The reverse of the row before: the empty storage class disappears and the template is
         // sent.
         return c.CreateStorage({10, "loc", "disk", "", tpl_uuid, {}}, nullptr);
       },
       "POST", "/objects/storages",
       R"({"capacity":10,"location_uuid":"loc","name":"disk","template":{"template_uuid":"t1"}})"
       "\n"},
      {"create storage, full template",
       [tpl_all](const Client& c) {
         return c.CreateStorage({10, "loc", "disk", "", tpl_all, {"l"}}, nullptr);
       },
       "POST", "/objects/storages",
       R"({"capacity":10,"location_uuid":"loc","name":"disk","template":{"sshkeys":["k1","k2"],"template_uuid":"t1","password":"pw","password_type":"plain","hostname":"h"},"labels":["l"]})"
       "\n"},
      {"update storage, capacity 0",
       [](const Client& c) {
         // Capacity 0 stands for no change of size and is left out, while the empty labels still
         // go out as [].
         return c.UpdateStorage("st", {"n", {}, 0});
       },
       "PATCH", "/objects/storages/st", "{\"name\":\"n\",\"labels\":[]}\n"},
      {"update storage, capacity set",
       [](const Client& c) {
         // Here the empty name is dropped and capacity 20 appears, after the labels.
         return c.UpdateStorage("st", {"", {"a"}, 20});
       },
       "PATCH", "/objects/storages/st", "{\"labels\":[\"a\"],\"capacity\":20}\n"},
      {"get storage", [](const Client& c) { return c.GetStorage("st", nullptr); }, "GET",
       "/objects/storages/st", ""},
      {"list storages", [](const Client& c) { return c.GetStorageList(nullptr); }, "GET",
       "/objects/storages", ""},
      {"delete storage", [](const Client& c) { return c.DeleteStorage("st"); }, "DELETE",
       "/objects/storages/st", ""},
      {"get template", [](const Client& c) { return c.GetTemplate("t1", nullptr); }, "GET",
       "/objects/templates/t1", ""},
      {"list templates", [](const Client& c) { return c.GetTemplateList(nullptr); }, "GET",
       "/objects/templates", ""},
      {"create network, switch off",
       [](const Client& c) {
         // A false switch is left out of a create. The empty network update further down sends
         // "l2security":false, so the two need separate expectations.
         return c.CreateNetwork({"net", {}, "loc", false}, nullptr);
       },
       "POST", "/objects/networks", "{\"name\":\"net\",\"location_uuid\":\"loc\"}\n"},
      {"create network, switch on",
       [](const Client& c) {
         return c.CreateNetwork({"net", {"a"}, "loc", true}, nullptr);
       },
       "POST", "/objects/networks",
       "{\"name\":\"net\",\"labels\":[\"a\"],\"location_uuid\":\"loc\",\"l2security\":true}\n"},
      {"update network, empty", [](const Client& c) { return c.UpdateNetwork("nw", {}); }, "PATCH",
       "/objects/networks/nw", "{\"labels\":[],\"l2security\":false}\n"},
      {"get network", [](const Client& c) { return c.GetNetwork("nw", nullptr); }, "GET",
       "/objects/networks/nw", ""},
      {"list networks", [](const Client& c) { return c.GetNetworkList(nullptr); }, "GET",
       "/objects/networks", ""},
      {"delete network", [](const Client& c) { return c.DeleteNetwork("nw"); }, "DELETE",
       "/objects/networks/nw", ""},
      {"create ip, minimal",
       [](const Client& c) {
         // The family is sent along with the location, while the empty name, false failover, empty
         // reverse DNS and empty labels are dropped.
         return c.CreateIp({"", 4, "loc", false, "", {}}, nullptr);
       },
       "POST", "/objects/ips", "{\"family\":4,\"location_uuid\":\"loc\"}\n"},
      {"create ip, everything set",
       [](const Client& c) {
         return c.CreateIp({"ip", 6, "loc", true, "r.example", {"a"}}, nullptr);
       },
       "POST", "/objects/ips",
       R"({"name":"ip","family":6,"location_uuid":"loc","failover":true,"reverse_dns":"r.example","labels":["a"]})"
       "\n"},
      {"update ip, empty", [](const Client& c) { return c.UpdateIp("ip", {}); }, "PATCH",
       "/objects/ips/ip", "{\"failover\":false,\"labels\":[]}\n"},
      {"get ip", [](const Client& c) { return c.GetIp("ip", nullptr); }, "GET", "/objects/ips/ip",
       ""},
      {"list ips", [](const Client& c) { return c.GetIpList(nullptr); }, "GET", "/objects/ips", ""},
      {"delete ip", [](const Client& c) { return c.DeleteIp("ip"); }, "DELETE", "/objects/ips/ip",
       ""},
      {"create ssh key",
       [](const Client& c) {
         return c.CreateSshkey({"k", "ssh-ed25519 AAA", {}}, nullptr);
       },
       "POST", "/objects/sshkeys", "{\"name\":\"k\",\"sshkey\":\"ssh-ed25519 AAA\"}\n"},
      {"update ssh key, empty", [](const Client& c) { return c.UpdateSshkey("k", {}); }, "PATCH",
       "/objects/sshkeys/k", "{\"labels\":[]}\n"},
      {"update ssh key, set",
       [](const Client& c) {
         return c.UpdateSshkey("k", {"n", "ssh-rsa B", {"x"}});
       },
       "PATCH", "/objects/sshkeys/k",
       "{\"name\":\"n\",\"sshkey\":\"ssh-rsa B\",\"labels\":[\"x\"]}\n"},
      {"get ssh key", [](const Client& c) { return c.GetSshkey("k", nullptr); }, "GET",
       "/objects/sshkeys/k", ""},
      {"list ssh keys", [](const Client& c) { return c.GetSshkeyList(nullptr); }, "GET",
       "/objects/sshkeys", ""},
      {"delete ssh key", [](const Client& c) { return c.DeleteSshkey("k"); }, "DELETE",
       "/objects/sshkeys/k", ""},
      {"escapes in strings",
       [](const Client& c) {
         return c.UpdateSshkey(
             "k", {"q\"b\\s\n\t\x01\x7f \xe2\x80\xa8\xe2\x80\xa9 \xc3\xa9 \xff", "", {}});
       },
       "PATCH", "/objects/sshkeys/k",
       "{\"name\":\"q\\\"b\\\\s\\n\\t\\u0001\x7f \\u2028\\u2029 \xc3\xa9 "
       "\\ufffd\",\"labels\":[]}\n"},
  };
}

// Sets up answers for the creates and their status request, then walks the table. The other
// operations get no prepared answer, so the returned error is checked for creates alone.
TEST(RequestShape, EveryOperationSendsItsMethodPathBodyAndHeaders) {
  nv::nvtest::FakeApi api;
  // Creates answer with a request that is done at once.
  for (const char* p : {"/objects/servers", "/objects/storages", "/objects/networks",
                        "/objects/ips", "/objects/sshkeys"}) {
    // One answer serves all five kinds of create, so it carries the new id under both object_uuid
    // and server_uuid. The request_uuid is what sends the client on to /requests/r1.
    api.On("POST", p, 201, R"({"request_uuid":"r1","object_uuid":"o1","server_uuid":"s1"})");
  }
  // Done on the first look, so a create makes exactly two requests. A pending status here would
  // add more and break the count below.
  api.On("GET", "/requests/r1", 200, R"({"r1":{"status":"done"}})");
  auto client = nv::nvclient::NewClient(api.MakeConfig());
  // Built from the version constant, so a new version needs no edit here.
  const std::string agent = std::string("terraform-provider-norvane/") + nv::kProviderVersion;

  // The table is a temporary, which the range-based loop keeps alive until its end.
  for (const ShapeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Without this, front() would still be the request of the first row and the counts would add
    // up over the rows.
    api.ClearCalls();
    nv::Error e = c.call(*client);
    std::vector<nv::nvtest::Call> got = api.Calls();
    // front() on an empty vector is undefined, so this has to stop the test. It ends the whole
    // test, not just this row.
    ASSERT_FALSE(got.empty());
    const nv::nvtest::Call& first = got.front();
    EXPECT_EQ(first.method, c.method);
    EXPECT_EQ(first.path, c.path);
    EXPECT_EQ(first.body, c.body);
    EXPECT_EQ(first.Header("X-Auth-UserId"), "user-1");
    EXPECT_EQ(first.Header("X-Auth-Token"), "secret-token");
    // Expected on GET and DELETE too, although they have no body.
    EXPECT_EQ(first.Header("Content-Type"), "application/json");
    EXPECT_EQ(first.Header("User-Agent"), agent);
    // Picks the creates out of the POSTs. Searching backwards from position 0 is a test for a
    // prefix, and its last slash matters: "/objects/servers" does not match and counts as a
    // create, while the path of a link, such as the server's "/storages", does match.
    if (std::string(c.method) == "POST" && std::string(c.path).rfind("/objects/servers/", 0) != 0) {
      // A create waits for its request: one further GET of its status.
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].path, "/requests/r1");
      EXPECT_TRUE(e.ok()) << e.message();
    } else {
      // A link is a POST as well, but it is not followed by a status request.
      EXPECT_EQ(got.size(), 1u);
    }
  }
}

}  // namespace
