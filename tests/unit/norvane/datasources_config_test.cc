// The data sources and the provider's configuration against the fake API.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "kind_coverage.h"
#include "norvane/config.h"
#include "schema/engine.h"
#include "util/log.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

// Runs the provider's callbacks against a fake HTTP API and compares the identifier, the
// attributes, the error text and the requests sent. A test registers canned answers with api_.On,
// builds a ResourceData from a configuration, calls the callback and then inspects both sides. One
// table of object kinds drives the shared look-up tests, and its records feed the resource's read
// as well as the data source's. Recorded requests pile up within a test, so loops that compare
// them clear them first. The later tests run configure itself and the adapter that hands callbacks
// their client.
class DataSourcesTest : public CallbackTest {
 protected:
  schema::ResourceData ForLookup(const std::string& name, Value config) const {
    return schema::ResourceData(DataSourceOf(name), Value::Null(), std::move(config));
  }
};

// One object kind as the fake API serves it: its paths, the JSON key of a
// single answer and of the list, and a full record.
struct DataSourceKind {
  const char* type;
  // Not unique: the IPv4 and IPv6 kinds share "/objects/ips", and only the record's "family" tells
  // their objects apart.
  std::string path;    // "/objects/storages"
  std::string single;  // "storage"
  std::string list;    // "storages"
  // Kept apart from the JSON key because the two can differ: "ip" in the answer is "IPv4 address"
  // in a message.
  std::string noun;    // in the look-up's messages: "storage"
  std::string plural;  // "storages"
  json record;         // without "object_uuid" and "name"
};

// The result refers into the caller's vector, which must outlive it and must not be empty. An
// unknown type records a test failure and yields the first kind, so that the caller still has
// something to work on.
const DataSourceKind& KindOf(const std::vector<DataSourceKind>& kinds, const std::string& type) {
  for (const DataSourceKind& k : kinds) {
    if (k.type == type) return k;
  }
  ADD_FAILURE() << "no kind " << type;
  return kinds.front();
}

std::vector<DataSourceKind> DataSourceKinds() {
  // Deliberately not in alphabetical order: the look-up test expects "a", "b" back.
  const json labels = json::array({"b", "a"});
  const json ip_record = {{"location_uuid", "loc-1"},     {"location_country", "de"},
                          {"location_iata", "fra"},       {"location_name", "Frankfurt"},
                          {"status", "active"},           {"create_time", "t1"},
                          {"change_time", "t2"},          {"failover", true},
                          {"reverse_dns", "web.example"}, {"prefix", "/32"},
                          {"delete_block", true},         {"usage_in_minutes", 12.5},
                          {"current_price", 0.25},        {"labels", labels}};
  // Assigning a json value makes a deep copy, so the family and address set below do not reach
  // ip_record or the other family's record.
  json ipv4 = ip_record;
  ipv4["family"] = 4;
  ipv4["ip"] = "192.0.2.10";
  json ipv6 = ip_record;
  ipv6["family"] = 6;
  ipv6["ip"] = "2001:db8::10";
  return {
      {"norvane_storage",
       "/objects/storages",
       "storage",
       "storages",
       "storage",
       "storages",
       {{"change_time", "t2"},
        {"location_iata", "fra"},
        {"status", "active"},
        {"license_product_no", 7},
        {"location_country", "de"},
        {"usage_in_minutes", 30},
        {"last_used_template", "tpl"},
        {"current_price", 0.5},
        {"capacity", 10},
        {"location_uuid", "loc-1"},
        {"storage_type", "vol_fast"},
        {"parent_uuid", "p-1"},
        {"location_name", "Frankfurt"},
        {"create_time", "t1"},
        {"labels", labels}}},
      {"norvane_network",
       "/objects/networks",
       "network",
       "networks",
       "network",
       "networks",
       {{"location_uuid", "loc-1"},
        {"location_country", "de"},
        {"network_type", "network"},
        {"status", "active"},
        {"create_time", "t1"},
        {"l2security", true},
        {"change_time", "t2"},
        {"location_iata", "fra"},
        {"location_name", "Frankfurt"},
        {"delete_block", true},
        {"labels", labels}}},
      {"norvane_ipv4", "/objects/ips", "ip", "ips", "IPv4 address", "IPv4 addresses", ipv4},
      {"norvane_ipv6", "/objects/ips", "ip", "ips", "IPv6 address", "IPv6 addresses", ipv6},
      {"norvane_sshkey",
       "/objects/sshkeys",
       "sshkey",
       "sshkeys",
       "SSH key",
       "SSH keys",
       {{"status", "active"},
        {"create_time", "t1"},
        {"change_time", "t2"},
        {"sshkey", "ssh-ed25519 AAAA web"},
        {"labels", labels}}},
  };
}

// Takes the record by value, so one kind's record can be turned into several objects without
// changing the table.
json Named(json record, const std::string& uuid, const std::string& name) {
  record["object_uuid"] = uuid;
  record["name"] = name;
  return record;
}

// The kinds that have both a resource and a data source of the same name.
TEST_F(DataSourcesTest, EveryKindWithADataSourceHasACase) {
  // Collects the names present in both registries. These are what the table has to cover; a data
  // source without a resource, such as norvane_template, is tested separately.
  std::map<std::string, bool> both;
  for (const auto& [name, unused] : provider_.data_sources) {
    if (provider_.resources.count(name)) both[name] = true;
  }
  std::vector<std::string> types;
  for (const DataSourceKind& k : DataSourceKinds()) types.push_back(k.type);
  // norvane_server has no row in the table, so it is passed as an exception together with the
  // place that tests it.
  ExpectTableCoversEveryType(both, types,
                             {{"norvane_server", "list_datasources_test (AServerLookup...)"}});
}

TEST_F(DataSourcesTest, UuidLookupsSetTheIdentifierFromTheAnswer) {
  for (const DataSourceKind& k : DataSourceKinds()) {
    SCOPED_TRACE(k.type);
    // Without this the list would still hold the previous kind's requests and the exact comparison
    // below would fail.
    api_.ClearCalls();
    // The platform answers with its own spelling of the UUID; that is what
    // the identifier becomes.
    api_.On("GET", k.path + "/abc", json{{k.single, {{"object_uuid", "{A-BC}"}, {"family", 6}}}});
    auto d = ForLookup(k.type, Obj({{"resource_id", S("abc")}}));
    // The answer says family 6 for every kind, norvane_ipv4 included, so this also shows that a
    // look-up by UUID does not refuse an object over its family.
    ASSERT_TRUE(DataSourceOf(k.type).read(d, meta_).ok());
    EXPECT_EQ(d.Id(), "{A-BC}");
    EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET " + k.path + "/abc"}));

    // No answer is registered for this path; the fake API then replies 404, and the identifier has
    // to stay empty.
    auto missing = ForLookup(k.type, Obj({{"resource_id", S("nope")}}));
    EXPECT_EQ(DataSourceOf(k.type).read(missing, meta_).message(),
              "[Error] statuscode 404 returned: no such object");
    EXPECT_EQ(missing.Id(), "");
  }
}

// Found by UUID or by name, the data source holds what the resource's read
// makes of the same record (the look-up keys aside), so the two cannot drift.
TEST_F(DataSourcesTest, LookupsHoldWhatTheResourceReads) {
  for (const DataSourceKind& k : DataSourceKinds()) {
    SCOPED_TRACE(k.type);
    const json web = Named(k.record, "u-web", "web");
    json other = Named(k.record, "u-db", "db");
    // The two records differ in status as well as in UUID and name, so attributes taken from the
    // wrong list entry show up in the comparison.
    other["status"] = "other";
    api_.On("GET", k.path + "/u-web", json{{k.single, web}});
    api_.On("GET", k.path, json{{k.list, {{"u-db", other}, {"u-web", web}}}});

    auto resource = ForRead(k.type, "u-web");
    ASSERT_TRUE(ResourceOf(k.type).read(resource, meta_).ok());
    // Held in a local because the map taken from it on the next line is used by reference through
    // both look-ups.
    const Value read = resource.State();
    const auto& want = read.AsMap();

    struct Lookup {
      const char* key;
      const char* value;
    };
    for (const Lookup& l : {Lookup{"resource_id", "u-web"}, Lookup{"name", "web"}}) {
      SCOPED_TRACE(l.key);
      // The resource's read and the previous look-up have sent requests too; only this look-up's
      // request may remain.
      api_.ClearCalls();
      auto d = ForLookup(k.type, Obj({{l.key, S(l.value)}}));
      ASSERT_TRUE(DataSourceOf(k.type).read(d, meta_).ok());
      EXPECT_EQ(d.Id(), "u-web");
      const Value got = d.Snapshot();
      const auto& g = got.AsMap();
      EXPECT_EQ(g.at("resource_id"), S("u-web"));
      EXPECT_EQ(g.at("name"), S("web"));
      EXPECT_EQ(g.at("labels"), Strings({"a", "b"}));
      size_t compared = 0;
      for (const auto& [attr, value] : g) {
        // The look-up keys were checked above, and the resource need not have attributes of these
        // names.
        if (attr == "resource_id" || attr == "name" || attr == "id") continue;
        ASSERT_TRUE(want.count(attr)) << attr;
        EXPECT_EQ(value, want.at(attr)) << attr;
        // Two nulls would compare equal and prove nothing, so the record has to supply a value for
        // each compared attribute.
        EXPECT_FALSE(value.IsNull()) << attr;
        ++compared;
      }
      // The 2 stands for resource_id and name, which are in the schema but skipped by the loop.
      // With 12 attributes in the schema, 10 must have been compared; a lower count means that the
      // snapshot left one out.
      EXPECT_EQ(compared + 2, DataSourceOf(k.type).schema.size());
      // By UUID one GET of the object, by name one GET of the list.
      EXPECT_EQ(api_.Lines(),
                (std::vector<std::string>{
                    "GET " + (l.key == std::string("name") ? k.path : k.path + "/u-web")}));
    }
  }
}

// Both families come from one list and both objects are named "web". A look-up by name that
// ignored the family would find two matches instead of one.
TEST_F(DataSourcesTest, AddressesAreFoundByTheAddressInTheirOwnFamilyOnly) {
  const std::vector<DataSourceKind> kinds = DataSourceKinds();
  const json v4 = Named(KindOf(kinds, "norvane_ipv4").record, "u-4", "web");
  const json v6 = Named(KindOf(kinds, "norvane_ipv6").record, "u-6", "web");
  api_.On("GET", "/objects/ips", json{{"ips", {{"u-4", v4}, {"u-6", v6}}}});
  struct Case {
    const char* type;
    const char* key;
    const char* value;
    std::string id;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"norvane_ipv4", "ip", "192.0.2.10", "u-4"},
      {"norvane_ipv6", "ip", "2001:db8::10", "u-6"},
      {"norvane_ipv4", "name", "web", "u-4"},
      {"norvane_ipv6", "name", "web", "u-6"},
      {"norvane_ipv4", "ip", "2001:db8::10", ""},
      {"norvane_ipv6", "ip", "192.0.2.10", ""},
      // Exact: another spelling of the same address is not the platform's.
      {"norvane_ipv6", "ip", "2001:DB8::10", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.key + " " + c.value);
    auto d = ForLookup(c.type, Obj({{c.key, S(c.value)}}));
    nv::Error err = DataSourceOf(c.type).read(d, meta_);
    // Checked before the branch, so a look-up that fails is also shown to set no identifier.
    EXPECT_EQ(d.Id(), c.id);
    if (c.id.empty()) {
      // Rebuilt from the row: norvane_ipv4 with the IPv6 address gives No IPv4 address found with
      // ip = "2001:db8::10".
      EXPECT_EQ(err.message(), std::string("No ") +
                                   (c.type == std::string("norvane_ipv4") ? "IPv4" : "IPv6") +
                                   " address found with " + c.key + " = \"" + c.value + "\"");
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.message();
    const Value got = d.Snapshot();
    EXPECT_EQ(got.AsMap().at("resource_id"), S(c.id));
    EXPECT_EQ(got.AsMap().at("name"), S("web"));
    EXPECT_EQ(got.AsMap().at("ip"), S(c.id == "u-4" ? "192.0.2.10" : "2001:db8::10"));
  }
}

TEST_F(DataSourcesTest, NoMatchAndSeveralMatchesAreErrorsThatSetNoIdentifier) {
  for (const DataSourceKind& k : DataSourceKinds()) {
    SCOPED_TRACE(k.type);
    // nlohmann::json keeps object keys sorted, so u-1 is served before u-3 whatever order is
    // written here.
    api_.On("GET", k.path,
            json{{k.list,
                  {{"u-3", Named(k.record, "u-3", "twin")},
                   {"u-1", Named(k.record, "u-1", "twin")},
                   {"u-2", Named(k.record, "u-2", "Solo")}}}});
    const std::string& noun = k.noun;
    const std::string& plural = k.plural;
    struct Case {
      const char* name;
      std::string message;
    };
    // Names match exactly: neither "solo" nor "Solo " finds "Solo". The last row shows that a name
    // is escaped when quoted, so a tab appears as a backslash and a t rather than as a raw tab.
    const std::vector<Case> cases = {
        {"twin", "2 " + plural +
                     " have name = \"twin\" (u-1, u-3); look up the one you mean by its "
                     "resource_id instead"},
        {"solo", "No " + noun + " found with name = \"solo\""},
        {"Solo ", "No " + noun + " found with name = \"Solo \""},
        {"tab\t\"q\"", "No " + noun + " found with name = \"tab\\t\\\"q\\\"\""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto d = ForLookup(k.type, Obj({{"name", S(c.name)}}));
      EXPECT_EQ(DataSourceOf(k.type).read(d, meta_).message(), c.message);
      EXPECT_EQ(d.Id(), "");
    }
  }
}

TEST_F(DataSourcesTest, AFailedListIsReturnedUnchanged) {
  api_.On("GET", "/objects/sshkeys", 503, R"({"status":"Unavailable","message":"maintenance"})");
  auto d = ForLookup("norvane_sshkey", Obj({{"name", S("web")}}));
  nv::Error err = DataSourceOf("norvane_sshkey").read(d, meta_);
  // Built from the status code and the answer's "message"; the "status" text "Unavailable" does
  // not appear. The look-up adds no wording of its own, so a failed list cannot be confused with
  // an object that was not found.
  EXPECT_EQ(err.message(), "[Error] statuscode 503 returned: maintenance");
  EXPECT_EQ(err.http_status(), 503);
  EXPECT_EQ(d.Id(), "");
}

// A key that was unknown at validation reaches the read; the read then
// refuses none or several, worded as validation words it.
TEST_F(DataSourcesTest, TheReadRefusesNoKeyOrSeveral) {
  struct Case {
    const char* type;
    Value config;
    std::string message;
  };
  // The wording depends on how many keys are given: "none is", "not both" for two, "not all of"
  // for three. Each message first lists the keys the kind accepts, and ip is among them for
  // addresses only.
  const std::vector<Case> cases = {
      {"norvane_storage", Obj({}), "exactly one of name or resource_id must be given, but none is"},
      {"norvane_storage",
       Obj({{"name", S("a")}, {"resource_id", S("7d0c9f8e-1a2b-4c3d-8e4f-5a6b7c8d9e0f")}}),
       "exactly one of name or resource_id must be given, not both name and resource_id"},
      {"norvane_ipv4",
       Obj({{"ip", S("192.0.2.1")},
            {"name", S("a")},
            {"resource_id", S("7d0c9f8e-1a2b-4c3d-8e4f-5a6b7c8d9e0f")}}),
       "exactly one of ip, name or resource_id must be given, not all of ip, name and "
       "resource_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto d = ForLookup(c.type, c.config);
    EXPECT_EQ(DataSourceOf(c.type).read(d, meta_).message(), c.message);
    EXPECT_EQ(d.Id(), "");
  }
  // Checked once after the loop, so it covers all rows: the read refuses them before it sends
  // anything.
  EXPECT_EQ(api_.Lines(), std::vector<std::string>{});
}

// Validation names the keys before any request.
TEST_F(DataSourcesTest, ValidationWantsExactlyOneKey) {
  struct Case {
    const char* type;
    Value config;
    // The complete list of summaries in order, so an unexpected extra error fails the row too;
    // empty means that the configuration is valid.
    std::vector<std::string> errors;
  };
  // An empty name counts as given: it brings only the "must not be empty" error, not the one about
  // a missing key. In the last row name alone satisfies the rule, so the only complaint is about
  // sshkey, which a data source reports but does not take.
  const std::vector<Case> cases = {
      {"norvane_network", Obj({{"name", S("a")}}), {}},
      {"norvane_network",
       Obj({}),
       {"exactly one of name or resource_id must be given, but none is"}},
      {"norvane_ipv6",
       Obj({{"ip", S("2001:db8::1")}, {"resource_id", S("7d0c9f8e-1a2b-4c3d-8e4f-5a6b7c8d9e0f")}}),
       {"exactly one of ip, name or resource_id must be given, not both ip and resource_id"}},
      {"norvane_sshkey", Obj({{"name", S("")}}), {"name must not be empty"}},
      {"norvane_sshkey",
       Obj({{"sshkey", S("ssh-ed25519 AAAA")}, {"name", S("a")}}),
       {"\"sshkey\": this field cannot be set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> got;
    for (const auto& d : schema::ValidateResourceConfig(DataSourceOf(c.type), c.config)) {
      got.push_back(d.summary);
    }
    EXPECT_EQ(got, c.errors);
  }
}

// Unlike the kinds in the table, a template found by name takes two requests: the list gives the
// UUID, then the object itself is fetched. Both answers therefore have to be registered.
TEST_F(DataSourcesTest, TemplateByExactName) {
  api_.On(
      "GET", "/objects/templates",
      json{{"templates", {{"tpl-1", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}}}});
  api_.On("GET", "/objects/templates/tpl-1",
          json{{"template", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}});

  auto d = ForLookup("norvane_template", Obj({{"name", S("Ubuntu 22.04 LTS")}}));
  ASSERT_TRUE(DataSourceOf("norvane_template").read(d, meta_).ok());
  EXPECT_EQ(d.Id(), "tpl-1");
  EXPECT_EQ(api_.Lines(),
            (std::vector<std::string>{"GET /objects/templates", "GET /objects/templates/tpl-1"}));

  // Differs from the listed name in case only, which is enough for no match.
  auto other_case = ForLookup("norvane_template", Obj({{"name", S("ubuntu 22.04 lts")}}));
  EXPECT_EQ(DataSourceOf("norvane_template").read(other_case, meta_).message(),
            "Template ubuntu 22.04 lts not found");
  EXPECT_EQ(other_case.Id(), "");
}

TEST_F(DataSourcesTest, TemplateNameOfTwoTemplatesFailsAndSetsNoIdentifier) {
  api_.On("GET", "/objects/templates",
          json{{"templates",
                {{"tpl-2", {{"object_uuid", "tpl-2"}, {"name", "Ubuntu 22.04 LTS"}}},
                 {"tpl-1", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}}}});
  auto d = ForLookup("norvane_template", Obj({{"name", S("Ubuntu 22.04 LTS")}}));
  EXPECT_EQ(DataSourceOf("norvane_template").read(d, meta_).message(),
            "Template Ubuntu 22.04 LTS is not unique: 2 templates have this name (tpl-1, tpl-2); "
            "choose one by its UUID (template_uuid of the storage) instead of by name");
  EXPECT_EQ(d.Id(), "");
  // The read stops after the list: with two candidates there is no single object to fetch.
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/templates"}));
}

// --- configuration ---

class ConfigureTest : public CallbackTest {
 protected:
  // Captures each log line from the moment the fixture exists, so whatever configure logs in the
  // test body is included.
  ConfigureTest() {
    nv::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // A string_view does not own its text, so the line is copied to stay readable after the
      // logger returns.
      lines_.emplace_back(line);
    });
  }

  // Returns a copy made under the lock, so a test can walk the lines without holding the mutex.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Points the provider at the fake API; only the token varies between tests.
  schema::ResourceData ForConfigure(const std::string& token) const {
    return schema::ResourceData(
        provider_,
        Obj({{"uuid", S("user-uuid")}, {"token", S(token)}, {"api_url", S(api_.url())}}));
  }

  // Guards lines_, which the log sink writes and LogLines reads.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ConfigureTest, ProbesOnceAndStoresTheClient) {
  api_.On("GET", "/objects/servers", json{{"servers", json::object()}});
  auto d = ForConfigure("api-token");
  schema::Meta meta;
  ASSERT_TRUE(provider_.configure(d, &meta).ok());
  // Exactly one request: configure tries the credentials on the server list before it succeeds.
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/servers"}));

  const nvclient::Client* client = ConfiguredClient(meta);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().api_url, api_.url());
  EXPECT_EQ(client->config().user_uuid, "user-uuid");
  EXPECT_EQ(client->config().api_token, "api-token");
}

TEST_F(ConfigureTest, WrongTokenFailsWithTheApiTextAfterTheLogLine) {
  api_.On("GET", "/objects/servers", 401, R"({"status":"Unauthorized","message":"invalid token"})");
  auto d = ForConfigure("wrong");
  schema::Meta meta;
  nv::Error err = provider_.configure(d, &meta);
  EXPECT_EQ(err.message(), "[Error] statuscode 401 returned: invalid token");
  EXPECT_EQ(err.http_status(), 401);
  // A failed probe stores nothing, so no later callback can pick up a client whose credentials
  // were refused.
  EXPECT_FALSE(meta.has_value());

  // The line must be there although configure failed, which places the logging before the outcome
  // of the probe.
  bool configured = false;
  for (const std::string& line : LogLines()) {
    if (line.find("[INFO] norvane client configured\n") != std::string::npos) configured = true;
    // The token "wrong" does not occur in the API's own text "invalid token", so a hit in a log
    // line can be told apart from the logged error.
    EXPECT_EQ(line.find("wrong"), std::string::npos) << "the token leaked: " << line;
  }
  EXPECT_TRUE(configured);
}

// Config::Client hands out the client and the probe's error side by side, whereas configure leaves
// meta empty on failure. Port 1 on the loopback address normally has no listener, so the probe
// fails without leaving the machine.
TEST_F(ConfigureTest, ClientIsReturnedEvenWhenTheProbeFails) {
  Config config{"user-uuid", "token", "http://127.0.0.1:1"};
  std::shared_ptr<const nvclient::Client> client;
  nv::Error err = config.Client(&client);
  EXPECT_FALSE(err.ok());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().api_url, "http://127.0.0.1:1");
}

TEST(MetaTest, UnconfiguredMetaIsAnErrorNotACrash) {
  // Three ways to have no client: nothing stored, a value of another type, and a null pointer of
  // the right type. Each must give nullptr, because the adapter relies on that one check.
  EXPECT_EQ(ConfiguredClient(schema::Meta()), nullptr);
  EXPECT_EQ(ConfiguredClient(schema::Meta(std::string("x"))), nullptr);
  EXPECT_EQ(ConfiguredClient(schema::Meta(ClientPtr())), nullptr);

  // Every registered callback goes through the adapter: without a client it
  // fails with the same error and the callback itself never runs.
  bool ran = false;
  schema::CrudFunc callback = WithClient([&ran](ResourceData&, const nvclient::Client&) {
    ran = true;
    return nv::Error();
  });
  // Kept in a local so that the schema given to d and the callbacks called in the loop stay alive.
  const schema::Provider p = Provider();
  schema::ResourceData d(p.data_sources.at("norvane_template"), schema::Value::Null(),
                         schema::Value::Object({{"name", schema::Value::String("t")}}));
  for (const schema::Meta& meta :
       {schema::Meta(), schema::Meta(std::string("x")), schema::Meta(ClientPtr())}) {
    EXPECT_EQ(callback(d, meta).message(),
              "the norvane provider has not been configured: no API client");
    // The same error from a callback as the provider registers it, which shows that this one is
    // wrapped and not only the one made above.
    EXPECT_EQ(p.data_sources.at("norvane_template").read(d, meta).message(),
              "the norvane provider has not been configured: no API client");
  }
  EXPECT_FALSE(ran);
  // Wrapping no callback gives an empty function, not a wrapper around nothing, so code that tests
  // whether an operation exists still gets the right answer.
  EXPECT_FALSE(static_cast<bool>(WithClient(nullptr)));
}

}  // namespace
}  // namespace nv::norvane::testing
