// The API side: authentication, record shapes, seeded objects, asynchronous
// creates, 404s, body validation, relations on both sides, power, refusals.
#include <set>

#include "emulator_test_support.h"

namespace nv::emulator::testing {
namespace {

using Api = EmulatorFixture;

// The requests are built by hand because the rows need credentials that are absent or wrong. A
// missing user or token answers 401, while a complete pair that does not match answers 403. An
// empty token counts as present, so that row expects 403 and not 401.
TEST_F(Api, AuthenticationFailuresAnswerWithTheErrorBody) {
  struct Case {
    std::optional<std::string> user, token;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 401},
      {kUser, std::nullopt, 401},
      {std::nullopt, kToken, 401},
      {kUser, "wrong-token", 403},
      {"someone-else", kToken, 403},
      {kUser, std::string(kToken) + "x", 403},
      {kUser, "", 403},
      {kUser, kToken, 200},
  };
  for (const Case& c : cases) {
    HttpRequest r{"GET", "/objects/servers", "", "", c.user, c.token};
    HttpResponse out = emu_->Handle(r);
    EXPECT_EQ(out.status, c.status)
        << c.user.value_or("<none>") << " " << c.token.value_or("<none>");
    std::optional<Json> body = ParseJson(out.body);
    // This has to be an ASSERT: the lines below dereference the optional, which would be undefined
    // if the body did not parse.
    ASSERT_TRUE(body);
    if (c.status != 200) {
      EXPECT_TRUE((*body)["status"].is_string());
      EXPECT_FALSE((*body)["message"].get<std::string>().empty());
      // The rows that pair the right token with a wrong user, or send it with an extra "x", give
      // this check its force: an answer that echoed the received token back would contain kToken.
      EXPECT_EQ(out.body.find(kToken), std::string::npos);
    } else {
      EXPECT_TRUE((*body)["servers"].is_object());
    }
  }
}

TEST_F(Api, SeededObjectsAreThere) {
  Json locations = CallJson("GET", "/objects/locations")["locations"];
  EXPECT_TRUE(locations.contains(kDefaultLocation));
  EXPECT_EQ(locations.size(), 2u);
  Json networks = CallJson("GET", "/objects/networks")["networks"];
  int publics = 0;
  // Each flag is added up as 1 or 0, so the total is the number of public networks. Exactly one is
  // expected, and kPublicNetwork in other tests relies on such a network being seeded.
  for (auto& [uuid, n] : networks.items()) publics += n["public_net"].get<bool>() ? 1 : 0;
  EXPECT_EQ(publics, 1);
  std::set<std::string> names;
  Json templates = CallJson("GET", "/objects/templates")["templates"];
  for (auto& [uuid, t] : templates.items()) {
    // The key of a list entry and the uuid inside its record are two copies of the same value and
    // must agree.
    EXPECT_EQ(t["object_uuid"], uuid);
    names.insert(t["name"].get<std::string>());
  }
  // The set drops duplicates, so equal sizes mean distinct names. If two of four templates shared
  // a name, the set would hold 3 against 4 templates.
  EXPECT_EQ(names.size(), templates.size()) << "template names must be distinct";
  for (const char* want : {"Ubuntu 22.04 LTS", "Debian 12", "Rocky Linux 9"})
    EXPECT_TRUE(names.count(want)) << want;
  Json t = CallJson("GET", std::string("/objects/templates/") + kDebianTemplate);
  EXPECT_EQ(t["template"]["name"], "Debian 12");
  EXPECT_EQ(CallJson("GET", "/objects/isoimages")["isoimages"].size(), 1u);
}

// One object of each of five kinds is created, then one loop checks them all: the single GET, the
// record's keys, and the entry in the collection's list. A new key in a record does not fail the
// test, but a dropped one does.
TEST_F(Api, RecordsHaveTheWrapperKeyAndListsAreKeyedByUuid) {
  std::string storage = CreateStorage("data", 20);
  std::string network = CreateNetwork("lan");
  std::string v4 = CreateIp(4);
  Json key_body{{"name", "me"},
                {"sshkey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAbc me@host"},
                {"labels", {"a"}}};
  std::string key = CallJson("POST", "/objects/sshkeys", key_body.dump(), 202)["object_uuid"];
  std::string server = CreateServer("web");
  // The kind is enough to derive the URL and the wrapper key through Info, so a row adds just the
  // uuid and the keys its record must have.
  struct Case {
    Kind kind;
    std::string uuid;
    std::vector<const char*> keys;
  };
  const Case cases[] = {
      {Kind::kStorage,
       storage,
       {"change_time", "location_iata", "status", "license_product_no", "location_country",
        "usage_in_minutes", "last_used_template", "current_price", "capacity", "location_uuid",
        "storage_type", "parent_uuid", "name", "location_name", "object_uuid", "snapshots",
        "relations", "labels", "create_time"}},
      {Kind::kNetwork,
       network,
       {"location_country", "location_uuid", "public_net", "object_uuid", "network_type", "name",
        "status", "create_time", "l2security", "change_time", "location_iata", "location_name",
        "delete_block", "labels", "relations"}},
      {Kind::kIp,
       v4,
       {"name", "location_country", "location_uuid", "object_uuid", "reverse_dns", "family",
        "status", "create_time", "failover", "change_time", "location_iata", "location_name",
        "prefix", "ip", "delete_block", "usage_in_minutes", "current_price", "labels",
        "relations"}},
      {Kind::kSshkey,
       key,
       {"name", "object_uuid", "status", "create_time", "change_time", "sshkey", "labels"}},
      {Kind::kServer,
       server,
       {"object_uuid", "name", "memory", "cores", "hardware_profile", "status", "location_uuid",
        "power", "current_price", "availability_zone", "auto_recovery", "legacy", "console_token",
        "usage_in_minutes_memory", "usage_in_minutes_cores", "labels", "relations"}},
  };
  for (const Case& c : cases) {
    Json one = CallJson("GET", std::string("/objects/") + Info(c.kind).collection + "/" + c.uuid);
    // Exactly one member means the wrapper key has no siblings. The size and the key are asserted
    // before rec is bound, because operator[] on a non-const Json would add a null member for a
    // missing key and the later checks would then read that null.
    ASSERT_EQ(one.size(), 1u);
    ASSERT_TRUE(one.contains(Info(c.kind).single)) << one.dump();
    const Json& rec = one[Info(c.kind).single];
    for (const char* k : c.keys)
      EXPECT_TRUE(rec.contains(k)) << Info(c.kind).noun << " lacks " << k;
    EXPECT_EQ(rec["object_uuid"], c.uuid);
    EXPECT_TRUE(rec["labels"].is_array());
    // The collection name is used twice: once in the path and once to unwrap the answer, since a
    // list is wrapped in a key of the same name.
    Json list = CallJson(
        "GET", std::string("/objects/") + Info(c.kind).collection)[Info(c.kind).collection];
    ASSERT_TRUE(list.contains(c.uuid));
    // The whole record is compared, so a field that differs between the list and the single read
    // fails here even if it is not in the row's keys. The counters in it do not disturb this, as
    // the test moves its clock with Advance and does not do so inside the loop.
    EXPECT_EQ(list[c.uuid], rec);
  }
  Json s = Get(Kind::kStorage, storage);
  EXPECT_EQ(s["storage_type"], "vol_base");
  EXPECT_EQ(s["location_iata"], "fra");
  EXPECT_EQ(Get(Kind::kSshkey, key)["labels"], Json({"a"}));
  // Ten minutes pass, given in milliseconds. The default server has 2 cores and usage is counted
  // per core, so 2 cores x 10 minutes gives the 20 expected on the next line.
  Advance(10 * 60000);  // usage counters follow the clock
  EXPECT_EQ(Get(Kind::kServer, server)["usage_in_minutes_cores"], 20);
  EXPECT_GT(Get(Kind::kStorage, storage)["current_price"].get<double>(), 0.0);
}

// Each family is requested twice, with one set of seen addresses shared across the rounds. The
// second IPv4 and the second IPv6 address therefore have to differ from the first ones.
TEST_F(Api, AddressCreateAnswersWithGeneratedAddressAndPrefix) {
  std::set<std::string> seen;
  for (int family : {4, 6, 4, 6}) {
    Json body{{"family", family},
              {"location_uuid", kDefaultLocation},
              {"failover", true},
              {"labels", {"x"}}};
    Json answer = CallJson("POST", "/objects/ips", body.dump(), 202);
    for (const char* k : {"object_uuid", "request_uuid", "ip", "prefix"})
      ASSERT_TRUE(answer[k].is_string()) << k;
    Json rec = Get(Kind::kIp, answer["object_uuid"]);
    // The create answer already carries the address, so a client may use it without a second read.
    // It must be the same value that the record stores.
    EXPECT_EQ(rec["ip"], answer["ip"]);
    EXPECT_EQ(rec["prefix"], answer["prefix"]);
    EXPECT_EQ(rec["family"], family);
    EXPECT_EQ(rec["failover"], true);
    EXPECT_FALSE(rec["reverse_dns"].get<std::string>().empty());
    std::string ip = answer["ip"];
    // IPv6 text contains a colon and dotted IPv4 text does not. Comparing the two booleans checks
    // both directions with one line: a colon for family 6, none for family 4.
    EXPECT_EQ(ip.find(':') != std::string::npos, family == 6) << ip;
    // insert reports false in second when the value was already in the set, which here means a
    // repeated address.
    EXPECT_TRUE(seen.insert(ip).second) << "address handed out twice: " << ip;
  }
}

TEST_F(Api, CreatesAreDoneAfterTheRequestDelay) {
  EmulatorOptions o;
  o.request_delay = std::chrono::milliseconds(2000);
  // Make sets up an emulator with these options, so it comes before the create. An object created
  // earlier would belong to the emulator it replaces.
  Make(o);
  Json answer = CallJson("POST", "/objects/networks",
                         Json{{"name", "n"}, {"location_uuid", kDefaultLocation}}.dump(), 202);
  std::string req = answer["request_uuid"];
  // The lambda asks again on every call, so each use sees the state at the current clock. The
  // answer is an object keyed by the request's own uuid, hence the second use of req as an index.
  auto status = [&] { return CallJson("GET", "/requests/" + req)[req]; };
  Json pending = status();
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_TRUE(pending["create_time"].is_string());
  EXPECT_TRUE(pending["message"].is_string());
  // The object can be read before its request is done, and its own status tells that it is not
  // ready. Both change together once the delay is over.
  EXPECT_EQ(Get(Kind::kNetwork, answer["object_uuid"])["status"], "in-provisioning");
  // The two steps add up to the delay: at 1999 ms the request is still pending, and at exactly
  // 2000 ms it is done. The due moment itself therefore counts as finished.
  Advance(1999);
  EXPECT_EQ(status()["status"], "pending");
  Advance(1);
  EXPECT_EQ(status()["status"], "done");
  EXPECT_EQ(Get(Kind::kNetwork, answer["object_uuid"])["status"], "active");
  EXPECT_EQ(Call("GET", "/requests/00000000-0000-4000-8000-000000000000").status, 404);
}

// Every row is sent with the body "{}", which is a bad body for some of these paths: a power
// change without "power" on an existing server answers 400. Getting 404 here shows that the object
// in the path is looked up before the body is judged.
TEST_F(Api, EveryUnknownUuidIsA404WithAMessage) {
  // A real server is needed for the detach rows, where the server exists and just the object after
  // it is unknown. Without it they would fail on the server and test the same thing as the rows
  // before them.
  std::string server = CreateServer();
  const std::string nobody = "11111111-2222-4333-8444-555555555555";
  // The last rows are about routing and not about unknown objects: an empty uuid after the slash,
  // a doubled leading slash and a collection that does not exist also answer 404 and not 400 or
  // 405.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/objects/servers/" + nobody},
      {"PATCH", "/objects/servers/" + nobody},
      {"DELETE", "/objects/servers/" + nobody},
      {"PATCH", "/objects/servers/" + nobody + "/power"},
      {"PATCH", "/objects/servers/" + nobody + "/shutdown"},
      {"POST", "/objects/servers/" + nobody + "/storages"},
      {"DELETE", "/objects/servers/" + nobody + "/storages/" + nobody},
      {"DELETE", "/objects/servers/" + server + "/storages/" + nobody},
      {"DELETE", "/objects/servers/" + server + "/networks/" + nobody},
      {"DELETE", "/objects/servers/" + server + "/ips/" + nobody},
      {"DELETE", "/objects/servers/" + server + "/isoimages/" + nobody},
      {"GET", "/objects/storages/" + nobody},
      {"PATCH", "/objects/storages/" + nobody},
      {"DELETE", "/objects/storages/" + nobody},
      {"GET", "/objects/networks/" + nobody},
      {"PATCH", "/objects/networks/" + nobody},
      {"DELETE", "/objects/networks/" + nobody},
      {"GET", "/objects/ips/" + nobody},
      {"PATCH", "/objects/ips/" + nobody},
      {"DELETE", "/objects/ips/" + nobody},
      {"GET", "/objects/sshkeys/" + nobody},
      {"PATCH", "/objects/sshkeys/" + nobody},
      {"DELETE", "/objects/sshkeys/" + nobody},
      {"GET", "/objects/templates/" + nobody},
      {"DELETE", "/objects/templates/" + nobody},
      {"GET", "/objects/isoimages/" + nobody},
      {"DELETE", "/objects/isoimages/" + nobody},
      {"GET", "/objects/locations/" + nobody},
      {"GET", "/requests/" + nobody},
      {"GET", "/objects/servers/"},
      {"GET", "//objects/servers"},
      {"GET", "/objects/nothing"},
  };
  for (const auto& [method, path] : cases) {
    HttpResponse r = Call(method, path, "{}");
    EXPECT_EQ(r.status, 404) << method << " " << path << " -> " << r.body;
    std::optional<Json> body = ParseJson(r.body);
    // The && keeps the optional from being dereferenced when the body did not parse.
    ASSERT_TRUE(body && (*body)["message"].is_string()) << r.body;
    EXPECT_FALSE((*body)["message"].get<std::string>().empty());
  }
}

// Bodies are kept as raw text, since some rows are not JSON at all and others hold values of the
// wrong type. Each row has one fault, and the message must contain the name of the field at fault.
TEST_F(Api, BadBodiesAre400sNamingTheField) {
  std::string server = CreateServer();
  const std::string loc = kDefaultLocation;
  struct Case {
    std::string method, path, body, field;
  };
  // The literals are split around inserted values: a piece ending in :" leaves a JSON string open,
  // and the next piece starts with the quote that closes it. Nested faults are named by their full
  // path with a zero-based index, such as template.sshkeys[0]. Numbers are not converted from
  // text, so "10" is refused as a capacity. An unknown uuid inside a body is a 400 here, while one
  // in the path is a 404.
  const Case cases[] = {
      {"POST", "/objects/storages", "not json", "JSON"},
      {"POST", "/objects/storages", "[1]", "object"},
      {"POST", "/objects/storages", R"({"location_uuid":")" + loc + R"(","name":"x"})", "capacity"},
      {"POST", "/objects/storages",
       R"({"capacity":"10","location_uuid":")" + loc + R"(","name":"x"})", "capacity"},
      {"POST", "/objects/storages", R"({"capacity":0,"location_uuid":")" + loc + R"(","name":"x"})",
       "capacity"},
      {"POST", "/objects/storages", R"({"capacity":1,"location_uuid":"nowhere","name":"x"})",
       "location_uuid"},
      {"POST", "/objects/storages",
       R"({"capacity":1,"location_uuid":")" + loc + R"(","name":")" + std::string(65, 'n') +
           R"("})",
       "name"},
      {"POST", "/objects/storages",
       R"({"capacity":1,"location_uuid":")" + loc +
           R"(","name":"x","template":{"template_uuid":"nope"}})",
       "template.template_uuid"},
      {"POST", "/objects/storages",
       R"({"capacity":1,"location_uuid":")" + loc +
           R"(","name":"x","template":{"template_uuid":")" + kDebianTemplate +
           R"(","sshkeys":["missing"]}})",
       "template.sshkeys[0]"},
      {"POST", "/objects/storages",
       R"({"capacity":1,"location_uuid":")" + loc + R"(","name":"x","labels":[1]})", "labels[0]"},
      {"POST", "/objects/networks", R"({"location_uuid":")" + loc + R"("})", "name"},
      {"POST", "/objects/networks",
       R"({"name":"n","location_uuid":")" + loc + R"(","l2security":"yes"})", "l2security"},
      {"POST", "/objects/ips", R"({"family":5,"location_uuid":")" + loc + R"("})", "family"},
      {"POST", "/objects/ips", R"({"family":4})", "location_uuid"},
      {"POST", "/objects/sshkeys", R"({"name":"k","sshkey":"not a key"})", "sshkey"},
      {"POST", "/objects/servers", R"({"name":"s","memory":1,"location_uuid":")" + loc + R"("})",
       "cores"},
      {"POST", "/objects/servers",
       R"({"name":"s","memory":1,"cores":1,"location_uuid":")" + loc +
           R"(","relations":{"storages":[{"storage_uuid":"gone"}]}})",
       "relations.storages[0].storage_uuid"},
      {"POST", "/objects/servers",
       R"({"name":"s","memory":1,"cores":1,"location_uuid":")" + loc +
           R"(","relations":{"networks":[{}]}})",
       "relations.networks[0].network_uuid"},
      {"POST", "/objects/servers",
       R"({"name":"s","memory":1,"cores":1,"location_uuid":")" + loc +
           R"(","relations":{"public_ips":"x"}})",
       "relations.public_ips"},
      {"PATCH", "/objects/servers/" + server, R"({"cores":0})", "cores"},
      {"PATCH", "/objects/servers/" + server, R"({"labels":"a"})", "labels"},
      {"PATCH", "/objects/servers/" + server + "/power", R"({})", "power"},
      {"PATCH", "/objects/servers/" + server + "/power", R"({"power":1})", "power"},
      {"POST", "/objects/servers/" + server + "/storages", R"({"bootdevice":false})",
       "object_uuid"},
      {"POST", "/objects/servers/" + server + "/ips", R"({"object_uuid":"gone"})", "object_uuid"},
  };
  for (const Case& c : cases) {
    HttpResponse r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body << " -> " << r.body;
    std::optional<Json> body = ParseJson(r.body);
    ASSERT_TRUE(body);
    // This is a substring search, so the message may say more than the name. A row for an array
    // element expects the index too, as in labels[0].
    EXPECT_NE((*body)["message"].get<std::string>().find(c.field), std::string::npos)
        << (*body)["message"] << " should name " << c.field;
  }
  // The one server is the one created at the top. The rows that fail inside "relations" matter
  // most: the rest of their body is valid, so the server must not be stored before its relations
  // have been checked.
  EXPECT_EQ(CallJson("GET", "/objects/servers")["servers"].size(), 1u)
      << "a refused create leaves nothing";
}

// The relations are given at creation, then read from the server and from each related object. The
// last part deletes the server and checks that the other side is free again.
TEST_F(Api, ServerCreateWithRelationsShowsThemOnBothSides) {
  std::string boot = CreateStorage("boot");
  std::string lan = CreateNetwork("lan");
  std::string v4 = CreateIp(4);
  std::string v6 = CreateIp(6);
  // The brace depth decides the JSON shape: the innermost pair is a key and its value, the next
  // level makes an object of it, and the outer level makes an array. With one level fewer, a
  // single entry would become an object instead of an array of one. Each kind has its own key for
  // the uuid in the request, but the server's record shows object_uuid for storages and networks
  // alike.
  Json rel{{"isoimages", {{{"isoimage_uuid", kDebianIso}}}},
           {"networks",
            {{{"network_uuid", kPublicNetwork}}, {{"network_uuid", lan}, {"bootdevice", true}}}},
           {"public_ips", {{{"ipaddr_uuid", v4}}, {{"ipaddr_uuid", v6}}}},
           {"storages", {{{"storage_uuid", boot}, {"bootdevice", true}}}}};
  std::string server = CreateServer("web", rel);
  Json s = Get(Kind::kServer, server);
  // r refers into s, so s must stay in scope and unchanged while r is used.
  const Json& r = s["relations"];
  ASSERT_EQ(r["storages"].size(), 1u);
  EXPECT_EQ(r["storages"][0]["object_uuid"], boot);
  EXPECT_EQ(r["storages"][0]["bootdevice"], true);
  // The request named the storage by uuid only. The name and the capacity in the relation are
  // taken from the storage's own record.
  EXPECT_EQ(r["storages"][0]["object_name"], "boot");
  EXPECT_EQ(r["storages"][0]["capacity"], 10);
  // The size is asserted before the entries are indexed, because reading past the end of a const
  // array is undefined. The indexes below also rely on the order of the request being kept: the
  // public network first, then the private one.
  ASSERT_EQ(r["networks"].size(), 2u);
  EXPECT_EQ(r["networks"][0]["object_uuid"], kPublicNetwork);
  EXPECT_EQ(r["networks"][0]["public_net"], true);
  EXPECT_EQ(r["networks"][1]["object_uuid"], lan);
  EXPECT_EQ(r["networks"][1]["bootdevice"], true);
  EXPECT_NE(r["networks"][0]["mac"], r["networks"][1]["mac"]);
  ASSERT_EQ(r["public_ips"].size(), 2u);
  EXPECT_EQ(r["public_ips"][0]["family"], 4);
  EXPECT_EQ(r["public_ips"][1]["family"], 6);
  EXPECT_EQ(r["public_ips"][0]["ip"], Get(Kind::kIp, v4)["ip"]);
  ASSERT_EQ(r["isoimages"].size(), 1u);
  EXPECT_EQ(r["isoimages"][0]["object_name"], "Debian 12 netinst");

  // The same link is now read from the other end. Addresses name the server with server_uuid,
  // while storages, networks and ISO images use object_uuid.
  EXPECT_EQ(Get(Kind::kStorage, boot)["relations"]["servers"][0]["object_uuid"], server);
  EXPECT_EQ(Get(Kind::kStorage, boot)["relations"]["servers"][0]["object_name"], "web");
  EXPECT_EQ(Get(Kind::kNetwork, lan)["relations"]["servers"][0]["object_uuid"], server);
  EXPECT_EQ(Get(Kind::kNetwork, kPublicNetwork)["relations"]["servers"][0]["object_uuid"], server);
  EXPECT_EQ(Get(Kind::kIp, v6)["relations"]["servers"][0]["server_uuid"], server);
  EXPECT_EQ(Get(Kind::kIsoimage, kDebianIso)["relations"]["servers"][0]["object_uuid"], server);

  // Deleting the server releases everything on the other side.
  EXPECT_EQ(Call("DELETE", "/objects/servers/" + server).status, 204);
  EXPECT_TRUE(Get(Kind::kStorage, boot)["relations"]["servers"].empty());
  EXPECT_TRUE(Get(Kind::kIp, v4)["relations"]["servers"].empty());
  // An attached storage would answer 424 to this delete, so 204 proves that the relation is really
  // gone and not just hidden from the record. It also shows that deleting the server left the
  // storage in place.
  EXPECT_EQ(Call("DELETE", "/objects/storages/" + boot).status, 204);
}

TEST_F(Api, AttachAndDetachShowOnBothSides) {
  std::string server = CreateServer();
  // Names differ between the request and the records: an address is attached through the path
  // "ips" but listed under "public_ips", and its record points back with "server_uuid". The last
  // two fields hold those record names for each kind.
  struct Case {
    Kind kind;
    std::string sub, uuid;
    const char* server_side;
    const char* back_key;
  };
  // The objects are created while the table is built, so they all exist before the first attach.
  // The public network has its own row because it is seeded and not created, yet must attach like
  // a private one.
  const Case cases[] = {
      {Kind::kStorage, "storages", CreateStorage(), "storages", "object_uuid"},
      {Kind::kNetwork, "networks", CreateNetwork(), "networks", "object_uuid"},
      {Kind::kNetwork, "networks", kPublicNetwork, "networks", "object_uuid"},
      {Kind::kIp, "ips", CreateIp(4), "public_ips", "server_uuid"},
      {Kind::kIsoimage, "isoimages", kDebianIso, "isoimages", "object_uuid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub + " " + c.uuid);
    Json body{{"object_uuid", c.uuid}};
    if (c.kind == Kind::kStorage || c.kind == Kind::kNetwork) body["bootdevice"] = false;
    ASSERT_EQ(Call("POST", "/objects/servers/" + server + "/" + c.sub, body.dump()).status, 204);
    // A second attach of the same object changes nothing.
    ASSERT_EQ(Call("POST", "/objects/servers/" + server + "/" + c.sub, body.dump()).status, 204);
    // Entries are counted instead of searched for, so that a doubled relation shows up as 2 after
    // the repeated attach. Each comparison adds 1 or 0, and the server is read afresh on every
    // call.
    auto on_server = [&] {
      int n = 0;
      Json s = Get(Kind::kServer, server);
      for (const Json& e : s["relations"][c.server_side]) n += e["object_uuid"] == c.uuid;
      return n;
    };
    EXPECT_EQ(on_server(), 1);
    Json back = Get(c.kind, c.uuid)["relations"]["servers"];
    // One entry is expected after two attaches, so the repeat must not double the link on this
    // side either. The assertion also guards back[0].
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][c.back_key], server);
    EXPECT_EQ(Call("DELETE", "/objects/servers/" + server + "/" + c.sub + "/" + c.uuid).status,
              204);
    EXPECT_EQ(on_server(), 0);
    EXPECT_TRUE(Get(c.kind, c.uuid)["relations"]["servers"].empty());
    // Attaching twice is accepted, but detaching twice is not: once the relation is gone, its path
    // no longer exists and answers 404.
    EXPECT_EQ(Call("DELETE", "/objects/servers/" + server + "/" + c.sub + "/" + c.uuid).status,
              404);
  }
}

TEST_F(Api, DeletesOfAttachedObjectsAreRefusedUntilDetached) {
  std::string storage = CreateStorage();
  std::string network = CreateNetwork();
  std::string ip = CreateIp(4);
  std::string server = CreateServer("s", Json{{"storages", {{{"storage_uuid", storage}}}},
                                              {"networks", {{{"network_uuid", network}}}},
                                              {"public_ips", {{{"ipaddr_uuid", ip}}}}});
  // The same word serves as the collection in /objects and as the relation under the server, so
  // one pair is enough to build every path in the loop.
  const std::pair<std::string, std::string> cases[] = {
      {"storages", storage}, {"networks", network}, {"ips", ip}};
  for (const auto& [sub, uuid] : cases) {
    HttpResponse refused = Call("DELETE", "/objects/" + sub + "/" + uuid);
    EXPECT_EQ(refused.status, 424) << sub;
    // The refusal has to name the server that holds the object, so that a caller knows where to
    // detach it.
    EXPECT_NE(refused.body.find(server), std::string::npos) << refused.body;
    // This step is asserted because the delete after it can only succeed once the relation is
    // gone.
    ASSERT_EQ(Call("DELETE", "/objects/servers/" + server + "/" + sub + "/" + uuid).status, 204);
    EXPECT_EQ(Call("DELETE", "/objects/" + sub + "/" + uuid).status, 204) << sub;
    EXPECT_EQ(Call("GET", "/objects/" + sub + "/" + uuid).status, 404);
  }
  // The public network is not attached to anything in this test, so this refusal has another
  // reason than the ones above and its own status, 409 instead of 424.
  EXPECT_EQ(Call("DELETE", std::string("/objects/networks/") + kPublicNetwork).status, 409);
}

TEST_F(Api, ChangesThatNeedAStoppedServerAreRefusedWhileItRuns) {
  std::string server = CreateServer();  // 2 cores, 4 GB
  std::string storage = CreateStorage();
  std::string spare = CreateStorage("spare");
  std::string ip = CreateIp(4);
  // The spare storage is attached while the server is still stopped, since the same request would
  // be refused later. It gives the detach row below a real relation to act on.
  ASSERT_EQ(Call("POST", "/objects/servers/" + server + "/storages",
                 Json{{"object_uuid", spare}, {"bootdevice", false}}.dump())
                .status,
            204);
  // With the fixture's default settings the power change takes effect at once. If a power delay
  // were set, the clock would have to be advanced before the rows below.
  SetPower(server, true);
  struct Case {
    std::string method, path, body;
    int status;
  };
  // The rows share one server and run in order. Lowering 2 cores to 1 or 4 GB to 2 is refused, as
  // are changes to storages, networks and addresses, whereas raising to 4 cores and 8 GB passes.
  const Case cases[] = {
      {"PATCH", "/objects/servers/" + server, R"({"cores":1})", 409},
      {"PATCH", "/objects/servers/" + server, R"({"memory":2})", 409},
      {"POST", "/objects/servers/" + server + "/storages", Json{{"object_uuid", storage}}.dump(),
       409},
      {"DELETE", "/objects/servers/" + server + "/storages/" + spare, "", 409},
      {"POST", "/objects/servers/" + server + "/networks",
       Json{{"object_uuid", kPublicNetwork}}.dump(), 409},
      {"POST", "/objects/servers/" + server + "/ips", Json{{"object_uuid", ip}}.dump(), 409},
      // Raising resources, renaming, labels and ISO images work on a running server.
      {"PATCH", "/objects/servers/" + server,
       R"({"cores":4,"memory":8,"name":"big","labels":["x"]})", 204},
      {"POST", "/objects/servers/" + server + "/isoimages",
       Json{{"object_uuid", kDebianIso}}.dump(), 204},
  };
  for (const Case& c : cases) {
    HttpResponse r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << r.body;
  }
  Json s = Get(Kind::kServer, server);
  EXPECT_EQ(s["cores"], 4);
  EXPECT_EQ(s["name"], "big");
  // Still one storage, so the refused attach added nothing and the refused detach did not remove
  // the spare.
  EXPECT_EQ(s["relations"]["storages"].size(), 1u);
  SetPower(server, false);
  // The lowering and the attach that were refused above are repeated on the stopped server. That
  // both pass now shows that the power state was the reason.
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server, R"({"cores":1})").status, 204);
  EXPECT_EQ(Call("POST", "/objects/servers/" + server + "/storages",
                 Json{{"object_uuid", storage}}.dump())
                .status,
            204);
}

// Going from 2 to 3 cores is a raise, which an ordinary running server accepts. The legacy profile
// refuses it all the same.
TEST_F(Api, LegacyServersRefuseAnyCoreChangeWhileRunning) {
  Json body{{"name", "old"},
            {"memory", 2},
            {"cores", 2},
            {"location_uuid", kDefaultLocation},
            {"hardware_profile", "legacy"}};
  // The answer to a server create names the new object with server_uuid, unlike the other creates,
  // which use object_uuid.
  std::string server = CallJson("POST", "/objects/servers", body.dump(), 202)["server_uuid"];
  EXPECT_EQ(Get(Kind::kServer, server)["legacy"], true);
  SetPower(server, true);
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server, R"({"cores":3})").status, 409);
}

// Neither server is ever started, so no 409 here can come from the rule about running servers. The
// causes are a storage already held by another server, a storage in a different location, and a
// failover address.
TEST_F(Api, PlatformRefusalsOfRelations) {
  std::string a = CreateServer("a");
  std::string b = CreateServer("b");
  std::string storage = CreateStorage();
  std::string elsewhere = CreateStorage("far", 10, kSecondLocation);
  Json failover_body{{"family", 4}, {"location_uuid", kDefaultLocation}, {"failover", true}};
  std::string failover = CallJson("POST", "/objects/ips", failover_body.dump(), 202)["object_uuid"];
  // This attach is the setup for the next check, so it must succeed before the second server tries
  // the same storage.
  ASSERT_EQ(
      Call("POST", "/objects/servers/" + a + "/storages", Json{{"object_uuid", storage}}.dump())
          .status,
      204);
  EXPECT_EQ(
      Call("POST", "/objects/servers/" + b + "/storages", Json{{"object_uuid", storage}}.dump())
          .status,
      409);
  EXPECT_EQ(
      Call("POST", "/objects/servers/" + b + "/storages", Json{{"object_uuid", elsewhere}}.dump())
          .status,
      409);
  EXPECT_EQ(
      Call("POST", "/objects/servers/" + b + "/ips", Json{{"object_uuid", failover}}.dump()).status,
      409);
  // The storage starts at 10, so 5 would shrink it, which is a bad value (400) and not a conflict
  // (409). Growing it to 50 works even while it is attached.
  EXPECT_EQ(Call("PATCH", "/objects/storages/" + storage, R"({"capacity":5})").status, 400);
  EXPECT_EQ(
      Call("PATCH", "/objects/storages/" + storage, R"({"capacity":50,"name":"grown"})").status,
      204);
  EXPECT_EQ(Get(Kind::kStorage, storage)["capacity"], 50);
}

TEST_F(Api, ObjectsStillProvisioningCannotBeAttached) {
  EmulatorOptions o;
  o.request_delay = std::chrono::milliseconds(1000);
  Make(o);
  std::string server = CreateServer();
  std::string storage = CreateStorage();
  // Both the server and the storage are still in provisioning at this point, so the test does not
  // tell which of them causes the 424. The identical request passes once the delay has gone by for
  // both.
  EXPECT_EQ(Call("POST", "/objects/servers/" + server + "/storages",
                 Json{{"object_uuid", storage}}.dump())
                .status,
            424);
  Advance(1000);
  EXPECT_EQ(Call("POST", "/objects/servers/" + server + "/storages",
                 Json{{"object_uuid", storage}}.dump())
                .status,
            204);
}

TEST_F(Api, PowerAndShutdownTakeEffectAfterThePowerDelay) {
  EmulatorOptions o;
  o.power_delay = std::chrono::milliseconds(3000);
  Make(o);
  std::string server = CreateServer();
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
  SetPower(server, true);
  // The change has been accepted, but the record keeps the old state until the delay is over. As
  // with creates, 2999 ms is too early and exactly 3000 ms is enough.
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
  Advance(2999);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
  Advance(1);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], true);
  // The body is the JSON value null, which a shutdown accepts. An array is refused with 400
  // further down.
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server + "/shutdown", "null").status, 204);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], true);
  Advance(3000);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
  // A shutdown of a stopped server changes nothing.
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server + "/shutdown", "null").status, 204);
  // A full delay passes before the check, so that a change wrongly scheduled by the shutdown would
  // have had time to show.
  Advance(3000);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server + "/shutdown", "[1]").status, 400);
  // The path exists but not for GET, hence 405 and not the 404 of an unknown path.
  EXPECT_EQ(Call("GET", "/objects/servers/" + server + "/power").status, 405);
}

TEST_F(Api, UpdatesChangeTheRecords) {
  std::string network = CreateNetwork("before");
  ASSERT_EQ(Call("PATCH", "/objects/networks/" + network,
                 R"({"name":"after","labels":[],"l2security":true})")
                .status,
            204);
  Json n = Get(Kind::kNetwork, network);
  EXPECT_EQ(n["name"], "after");
  EXPECT_EQ(n["l2security"], true);
  std::string ip = CreateIp(6);
  // The generated entry is saved before the update, so that the check below can tell an untouched
  // value from one that was cleared or generated again.
  std::string rdns = Get(Kind::kIp, ip)["reverse_dns"];
  ASSERT_EQ(
      Call("PATCH", "/objects/ips/" + ip, R"({"failover":false,"labels":["a","b"],"name":"v6"})")
          .status,
      204);
  Json i = Get(Kind::kIp, ip);
  EXPECT_EQ(i["reverse_dns"], rdns) << "an update without reverse_dns keeps the entry";
  EXPECT_EQ(i["labels"], Json({"a", "b"}));
  EXPECT_EQ(i["name"], "v6");
}

}  // namespace
}  // namespace nv::emulator::testing
