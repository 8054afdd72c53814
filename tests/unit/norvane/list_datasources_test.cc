// The list data sources and the server and template look-ups against the
// fake API: which objects a list keeps and in which order, that each
// element holds what the single look-up holds for the same record, and the
// identifier of a list read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kind_coverage.h"
#include "norvane/list_lookup.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

TEST(SelectAndSortTest, KeepsTheExactNameAndEveryLabelSortedByNameThenUuid) {
  // The candidates below hold pointers to these vectors, so the vectors must live at least as long
  // as the table. A candidate's fields are UUID, name and labels, in that order.
  const std::vector<std::string> none, a{"a"}, ab{"b", "a"}, abc{"c", "a", "b"}, upper{"A"};
  // Listed in no order, as the platform lists them.
  const std::vector<ListCandidate> all = {
      {"u-5", "web", &ab}, {"u-2", "db", &a}, {"u-9", "web", &abc}, {"u-1", "web", &none},
      {"u-3", "Web", &a},  {"u-4", "", &ab},  {"u-0", "web ", &a},  {"u-8", "db", &upper},
  };
  struct Case {
    const char* what;
    ListFilter filter;
    std::vector<std::string> uuids;
  };
  // In byte order the names run "", "Web", "db", "web", "web ", since upper case sorts before
  // lower case and a prefix before the longer string. Where names tie, the UUID decides: the two
  // "db" give u-2, u-8 and the three "web" give u-1, u-5, u-9.
  const std::vector<Case> cases = {
      {"no filter: all, by name then UUID (bytes: upper case first, the empty name first)",
       {"", {}},
       {"u-4", "u-3", "u-2", "u-8", "u-1", "u-5", "u-9", "u-0"}},
      {"a name: exactly that one, case and spaces count", {"web", {}}, {"u-1", "u-5", "u-9"}},
      {"a name nobody has: empty", {"WEB", {}}, {}},
      {"one label", {"", {"a"}}, {"u-4", "u-3", "u-2", "u-5", "u-9", "u-0"}},
      {"every label, in any order", {"", {"b", "a"}}, {"u-4", "u-5", "u-9"}},
      {"a label repeated counts once", {"", {"a", "a", "c"}}, {"u-9"}},
      {"labels match exactly: A is not a", {"", {"A"}}, {"u-8"}},
      {"name and labels together", {"web", {"b"}}, {"u-5", "u-9"}},
      {"a label nobody has: empty", {"", {"a", "z"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    // The result is a sequence of indices into the candidates, not copies of them, so the UUIDs
    // are fetched here and compared in the returned order.
    for (size_t i : SelectAndSort(all, c.filter)) got.emplace_back(all[i].uuid);
    EXPECT_EQ(got, c.uuids);
  }
  EXPECT_TRUE(SelectAndSort({}, {"web", {"a"}}).empty());
}

TEST(ListIdTest, TheSameFilterGivesTheSameIdentifierAndAnotherADifferentOne) {
  // Label order and repeats do not enter the identifier, just as the selection ignores both.
  // Otherwise reordering the labels in a configuration would change the identifier of an unchanged
  // list.
  EXPECT_EQ(ListId({"web", {"a", "b"}}), ListId({"web", {"b", "a", "b"}}));
  // Several of these would collide if name and labels were simply joined: the name "ab", the name
  // "a" with label "b", the labels "a" and "b", and the one label "ab" hold the same letters.
  // "1:a" imitates a length prefix, and one empty label must differ from no label.
  const std::vector<ListFilter> distinct = {
      {"", {}},         {"a", {}},    {"", {"a"}},   {"ab", {}},  {"a", {"b"}},
      {"", {"a", "b"}}, {"", {"ab"}}, {"", {"1:a"}}, {"1:a", {}}, {"", {""}},
  };
  for (size_t i = 0; i < distinct.size(); ++i) {
    EXPECT_FALSE(ListId(distinct[i]).empty());
    // Starting after i compares each pair once: ten filters make 45 pairs.
    for (size_t j = i + 1; j < distinct.size(); ++j) {
      EXPECT_NE(ListId(distinct[i]), ListId(distinct[j])) << i << " " << j;
    }
  }
}

// One kind as the fake API serves it, and the names of its data sources.
struct ListKind {
  std::string single;     // "norvane_storage"
  std::string list;       // "norvane_storages"
  // For the addresses this differs from list_key: "ipv4s" in the state, "ips" in the response.
  std::string attribute;  // "storages"
  std::string path;       // "/objects/storages"
  std::string one_key;    // "storage"
  std::string list_key;   // "storages"
  json record;            // without object_uuid, name and labels
};

// The server must stay the first entry, because the server look-up test takes it with front(). The
// two address kinds share a path and response keys, so the family in the record is what tells them
// apart.
std::vector<ListKind> ListKinds() {
  const json ip = {{"location_uuid", "loc-1"}, {"status", "active"},    {"create_time", "t1"},
                   {"change_time", "t2"},      {"reverse_dns", "r.ex"}, {"prefix", "/32"},
                   {"current_price", 0.25},    {"failover", true}};
  json v4 = ip, v6 = ip;
  v4["family"] = 4;
  v4["ip"] = "192.0.2.10";
  v6["family"] = 6;
  v6["ip"] = "2001:db8::10";
  // The console token and the network marked public_net are here to be left out by the look-ups.
  // Around a single related object, the extra pair of braces makes a JSON array holding that
  // object; without it the library would build a bare object.
  const json server = {
      {"cores", 2},
      {"memory", 4},
      {"power", true},
      {"hardware_profile", "default"},
      {"location_uuid", "loc-1"},
      {"console_token", "secret-console-token"},
      {"usage_in_minutes_cores", 7},
      {"relations",
       {{"storages", {{{"object_uuid", "s-1"}, {"bootdevice", true}, {"capacity", 10}}}},
        {"networks",
         {{{"object_uuid", "n-1"}, {"mac", "aa:bb"}},
          {{"object_uuid", "pub"}, {"public_net", true}}}},
        {"public_ips", {{{"object_uuid", "ip-4"}, {"family", 4}}}},
        {"isoimages", {{{"object_uuid", "iso-1"}}}}}}};
  return {
      {"norvane_server", "norvane_servers", "servers", "/objects/servers", "server", "servers",
       server},
      {"norvane_storage",
       "norvane_storages",
       "storages",
       "/objects/storages",
       "storage",
       "storages",
       {{"capacity", 10}, {"storage_type", "vol_fast"}, {"status", "active"}}},
      {"norvane_network",
       "norvane_networks",
       "networks",
       "/objects/networks",
       "network",
       "networks",
       {{"l2security", true}, {"status", "active"}}},
      {"norvane_ipv4", "norvane_ipv4s", "ipv4s", "/objects/ips", "ip", "ips", v4},
      {"norvane_ipv6", "norvane_ipv6s", "ipv6s", "/objects/ips", "ip", "ips", v6},
      {"norvane_sshkey",
       "norvane_sshkeys",
       "sshkeys",
       "/objects/sshkeys",
       "sshkey",
       "sshkeys",
       {{"sshkey", "ssh-ed25519 AAAA k"}, {"status", "active"}}},
      {"norvane_template",
       "norvane_templates",
       "templates",
       "/objects/templates",
       "template",
       "templates",
       {{"status", "active"}, {"create_time", "t1"}, {"change_time", "t2"}}},
  };
}

// The record is taken by value, so the kind's own record stays unchanged and can be filled in
// several times with different keys.
json Record(json record, const std::string& uuid, const std::string& name, json labels) {
  record["object_uuid"] = uuid;
  record["name"] = name;
  record["labels"] = std::move(labels);
  return record;
}

class ListDataSourcesTest : public CallbackTest {
 protected:
  // Runs the read callback with no prior state, just the configuration. State and identifier are
  // copied out even when the read fails, which lets a test check that a failed read left the
  // identifier empty.
  nv::Error ReadData(const std::string& type, Value config, Value* state, std::string* id) {
    schema::ResourceData d(DataSourceOf(type), Value::Null(), std::move(config));
    nv::Error err = DataSourceOf(type).read(d, meta_);
    *state = d.Snapshot();
    *id = d.Id();
    return err;
  }
};

// Every element is what the single look-up makes of the same record, so
// the list and the look-up (and through it the resource) cannot drift; the
// list keeps what the filter asks for, sorted, and nothing is no error.
// Every data source is a kind's single look-up or its list.
TEST_F(ListDataSourcesTest, EveryRegisteredDataSourceHasACase) {
  std::vector<std::string> names;
  // Seven kinds with two names each make fourteen data sources.
  for (const ListKind& k : ListKinds()) {
    names.push_back(k.single);
    names.push_back(k.list);
  }
  ExpectTableCoversEveryType(provider_.data_sources, names, {});
}

TEST_F(ListDataSourcesTest, ElementsHoldWhatTheSingleLookupHolds) {
  for (const ListKind& k : ListKinds()) {
    SCOPED_TRACE(k.list);
    api_.ClearCalls();
    // Two of the same name, one that lacks a label, one of another family
    // for the addresses (the record of the other address kind).
    const json a = Record(k.record, "u-b", "web", {"x", "y"});
    const json b = Record(k.record, "u-a", "web", {"y", "x", "z"});
    const json c = Record(k.record, "u-c", "app", {"y"});
    // The list is an object keyed by UUID. Filtering for x and y keeps u-a, which has z besides,
    // and u-b, but not u-c, which lacks x.
    json list = {{"u-b", a}, {"u-a", b}, {"u-c", c}};
    if (k.path == "/objects/ips") {
      json other = Record(k.record, "u-f", "web", {"x", "y"});
      // This address matches by name and labels, so the family is the one thing that can keep it
      // out of the result.
      other["family"] = k.record["family"] == 4 ? 6 : 4;
      list["u-f"] = other;
    }
    api_.On("GET", k.path, json{{k.list_key, list}});
    // The same records are served under their own paths, so that a look-up by UUID and the list
    // start from equal data.
    for (const auto& [uuid, record] : list.items()) {
      api_.On("GET", k.path + "/" + uuid, json{{k.one_key, record}});
    }

    Value state;
    std::string id;
    ASSERT_TRUE(ReadData(k.list, Obj({{"labels", Strings({"x", "y"})}}), &state, &id).ok());
    EXPECT_FALSE(id.empty());
    const auto& elements = state.AsMap().at(k.attribute).AsElements();
    ASSERT_EQ(elements.size(), 2u);
    // Sorted by name, then UUID: u-a before u-b.
    for (size_t i = 0; i < 2; ++i) {
      const std::string uuid = i == 0 ? "u-a" : "u-b";
      SCOPED_TRACE(uuid);
      // The look-ups write to a value of their own, so the state from which the elements were
      // taken stays unchanged during the loop.
      Value single;
      std::string single_id;
      if (k.single == "norvane_template") {
        // Found by name only: for a moment the platform has just this one.
        api_.On("GET", k.path, json{{k.list_key, {{uuid, list[uuid]}}}});
        ASSERT_TRUE(ReadData(k.single, Obj({{"name", S("web")}}), &single, &single_id).ok());
        // The full list must be back before the next element and before the checks after the loop,
        // which count its objects.
        api_.On("GET", k.path, json{{k.list_key, list}});
      } else {
        ASSERT_TRUE(ReadData(k.single, Obj({{"resource_id", S(uuid)}}), &single, &single_id).ok());
      }
      ASSERT_EQ(single_id, uuid);
      std::map<std::string, Value> want = single.AsMap();
      // A single look-up carries both id and resource_id, a list element just resource_id. Without
      // this the two maps could never be equal.
      want.erase("id");
      EXPECT_EQ(elements[i], Value::Object(want)) << elements[i].DebugString() << "\n"
                                                  << Value::Object(want).DebugString();
      EXPECT_EQ(elements[i].AsMap().at("resource_id"), S(uuid));
      EXPECT_EQ(elements[i].AsMap().at("name"), S("web"));
      // The record's own attributes too, not only the keys.
      EXPECT_EQ(elements[i].AsMap().at("labels"),
                i == 0 ? Strings({"x", "y", "z"}) : Strings({"x", "y"}));
      // Equality alone would also hold if both sides had lost the record's attributes. The keys
      // and labels checked above make three, so more than four needs at least two others.
      EXPECT_GT(elements[i].AsMap().size(), 4u);
    }
    // One GET of the list, nothing else.
    api_.ClearCalls();
    ASSERT_TRUE(ReadData(k.list, Obj({{"name", S("app")}}), &state, &id).ok());
    EXPECT_EQ(api_.Lines(), std::vector<std::string>{"GET " + k.path});
    ASSERT_EQ(state.AsMap().at(k.attribute).AsElements().size(), 1u);
    EXPECT_EQ(state.AsMap().at(k.attribute).AsElements()[0].AsMap().at("resource_id"), S("u-c"));

    // No filter: every object of the kind (and of the family).
    ASSERT_TRUE(ReadData(k.list, Obj({}), &state, &id).ok());
    // For an address kind the fake API serves four records here, and u-f of the other family is
    // dropped.
    EXPECT_EQ(state.AsMap().at(k.attribute).AsElements().size(), 3u);

    ASSERT_TRUE(ReadData(k.list, Obj({{"name", S("WEB")}}), &state, &id).ok());
    // A list that matches nothing still has an identifier, and its attribute is an empty list.
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(state.AsMap().at(k.attribute), Value::List({}));

    // A failing list is the read's error, and sets nothing.
    api_.On("GET", k.path, 503, json{{"status", "x"}, {"message", "down"}}.dump());
    // The message is built from the status code and the body's message field; the body's status
    // "x" does not appear in it.
    EXPECT_EQ(ReadData(k.list, Obj({}), &state, &id).message(),
              "[Error] statuscode 503 returned: down");
    EXPECT_EQ(id, "");
  }
}

TEST_F(ListDataSourcesTest, AServerLookupHoldsWhatTheResourceReadsButTheConsoleToken) {
  const ListKind server = ListKinds().front();
  const json record = Record(server.record, "srv-1", "web", {"b", "a"});
  api_.On("GET", "/objects/servers/srv-1", json{{"server", record}});
  api_.On("GET", "/objects/servers", json{{"servers", {{"srv-1", record}}}});
  auto resource = ForRead("norvane_server", "srv-1");
  ASSERT_TRUE(ResourceOf("norvane_server").read(resource, meta_).ok());
  std::map<std::string, Value> want = resource.State().AsMap();
  // Shows that the resource does read the token, so that its absence from the look-up below means
  // something.
  EXPECT_EQ(want.at("console_token"), S("secret-console-token"));
  // The expected look-up is the resource's state without the token and the timeouts, plus
  // resource_id, which the resource does not have.
  want.erase("console_token");
  want.erase("timeouts");
  want["resource_id"] = S("srv-1");
  // Looking up by UUID and by name must end in the same state, whichever key was given.
  for (const char* key : {"resource_id", "name"}) {
    SCOPED_TRACE(key);
    Value got;
    std::string id;
    ASSERT_TRUE(ReadData("norvane_server",
                         Obj({{key, S(key == std::string("name") ? "web" : "srv-1")}}), &got, &id)
                    .ok());
    EXPECT_EQ(got, Value::Object(want)) << got.DebugString() << "\n"
                                        << Value::Object(want).DebugString();
    EXPECT_EQ(got.AsMap().count("console_token"), 0u);
    EXPECT_EQ(got.AsMap().at("ipv4"), S("ip-4"));
    // The record lists two networks; the one marked public_net is not among the server's network
    // blocks.
    EXPECT_EQ(got.AsMap().at("network").AsElements().size(), 1u);
    EXPECT_EQ(got.AsMap().at("storage").AsElements().size(), 1u);
  }
  // The token is absent from the schemas too, so it is not merely left unset by the read.
  EXPECT_EQ(DataSourceOf("norvane_server").schema.count("console_token"), 0u);
  EXPECT_EQ(DataSourceOf("norvane_servers")
                .schema.at("servers")
                .elem_block->attributes.count("console_token"),
            0u);
}

TEST_F(ListDataSourcesTest, ATemplateLookupHoldsTheWholeRecord) {
  const json tpl = Record({{"status", "active"}, {"create_time", "t1"}, {"change_time", "t2"}},
                          "tpl-1", "Debian 12", {"os"});
  api_.On("GET", "/objects/templates", json{{"templates", {{"tpl-1", tpl}}}});
  api_.On("GET", "/objects/templates/tpl-1", json{{"template", tpl}});
  Value got;
  std::string id;
  ASSERT_TRUE(ReadData("norvane_template", Obj({{"name", S("Debian 12")}}), &got, &id).ok());
  // Comparing the whole state also catches an attribute too many, not just a missing or wrong one.
  EXPECT_EQ(got, Obj({{"id", S("tpl-1")},
                      {"resource_id", S("tpl-1")},
                      {"name", S("Debian 12")},
                      {"status", S("active")},
                      {"create_time", S("t1")},
                      {"change_time", S("t2")},
                      {"labels", Strings({"os"})}}));
  // The served name is "Debian 12", so a difference in letter case alone is enough for the look-up
  // to fail.
  EXPECT_EQ(ReadData("norvane_template", Obj({{"name", S("debian 12")}}), &got, &id).message(),
            "Template debian 12 not found");
}

}  // namespace
}  // namespace nv::norvane::testing
