// norvane_storage, norvane_network, norvane_ipv4/ipv6 and norvane_sshkey
// against the fake API: create bodies, the orphan mend, reads (mapping, 404,
// other errors), update bodies, and deletes (404 succeeds at once).

#include <gtest/gtest.h>

#include "harness.h"
#include "kind_coverage.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

// The tests here run the callbacks that the provider registers for a type, found through
// ResourceOf, against answers set beforehand with api_.On. Each test builds a data object with
// ForCreate, ForRead, ForUpdate or ForDelete, passes it to the callback with meta_, then checks
// the request bodies, the recorded request lines and the identifier or state left in the object.
// ResourceKinds is the table behind the tests that loop over kinds; later tests work through one
// resource's own attributes. Canned records often differ from the plan on purpose, so that a state
// filled by the read can be told from one copied from the plan.
constexpr const char* kLocation = "45ed677b-3702-4b36-be2a-a2eab9827950";

class ResourcesTest : public CallbackTest {
 protected:
  // Returns the JSON body of the one call recorded for a line such as "POST /objects/storages".
  // The count check is not fatal: with no call the result is a null json, so the caller's
  // comparison fails too instead of indexing an empty vector. Because exactly one call is
  // expected, loops that reuse a path must call ClearCalls first.
  json Body(const std::string& line) const {
    auto calls = api_.CallsTo(line);
    EXPECT_EQ(calls.size(), 1u) << line;
    return calls.empty() ? json() : calls[0].Json();
  }
};

// Each kind: where it lives, its create answer, a planned create with
// defaults applied, and the body that create must send. The callbacks are
// the ones the provider registers for the type.
struct ResourceKind {
  std::string type;
  std::string path;  // "/objects/storages"
  // Key that wraps the record in a GET answer. It is not the path's last segment: addresses live
  // under "/objects/ips" but are wrapped in "ip".
  std::string record_key;
  std::map<std::string, Value> planned;
  // Compared after parsing, so key order and whitespace in these literals do not matter, but an
  // extra or absent key fails.
  std::string body;
};

// Some rows show planned values that the create leaves out: the network plans l2security false and
// the addresses plan failover false, yet neither appears in the body. The reverse also occurs:
// family is 4 or 6 by resource type and is no planned attribute. Both address kinds share one path
// and one record key, which is why state left in the fake by one row can be seen by the next.
std::vector<ResourceKind> ResourceKinds() {
  return {
      {"norvane_storage",
       "/objects/storages",
       "storage",
       {{"name", S("disk")},
        {"capacity", I(10)},
        {"location_uuid", S(kLocation)},
        {"storage_type", S("vol_base")}},
       R"({"capacity":10,"location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950","name":"disk",
           "storage_type":"vol_base"})"},
      {"norvane_network",
       "/objects/networks",
       "network",
       {{"name", S("lan")}, {"location_uuid", S(kLocation)}, {"l2security", B(false)}},
       R"({"name":"lan","location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950"})"},
      {"norvane_ipv4",
       "/objects/ips",
       "ip",
       {{"location_uuid", S(kLocation)}, {"failover", B(false)}},
       R"({"family":4,"location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950"})"},
      {"norvane_ipv6",
       "/objects/ips",
       "ip",
       {{"location_uuid", S(kLocation)}, {"failover", B(false)}},
       R"({"family":6,"location_uuid":"45ed677b-3702-4b36-be2a-a2eab9827950"})"},
      {"norvane_sshkey",
       "/objects/sshkeys",
       "sshkey",
       {{"name", S("me")}, {"sshkey", S("ssh-ed25519 AAAA me")}},
       R"({"name":"me","sshkey":"ssh-ed25519 AAAA me"})"},
  };
}

// Takes the names from the same table that the loops run over, so the coverage check sees what is
// really exercised and no second list has to be kept in step.
std::vector<std::string> TypesOf(const std::vector<ResourceKind>& kinds) {
  std::vector<std::string> out;
  for (const ResourceKind& k : kinds) out.push_back(k.type);
  return out;
}

TEST_F(ResourcesTest, EveryRegisteredTypeHasACase) {
  // norvane_server has no row in the table; it is passed apart, with the names of the tests that
  // cover it. A new resource type needs either a row in ResourceKinds or an entry here.
  ExpectTableCoversEveryType(provider_.resources, TypesOf(ResourceKinds()),
                             {{"norvane_server", "server_create_test and server_update_test"}});
}

TEST_F(ResourcesTest, CreateSendsTheMinimalBodyAndReadsBack) {
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    // norvane_ipv4 and norvane_ipv6 both post to /objects/ips. Without clearing, the second of
    // them would find two recorded POSTs and Body would fail.
    api_.ClearCalls();
    api_.On("POST", k.path, json{{"object_uuid", "obj-1"}, {"request_uuid", "req-1"}});
    // The path ends in the object_uuid of the POST answer, so the read-back finds this record only
    // if the create uses that identifier.
    api_.On("GET", k.path + "/obj-1",
            json{{k.record_key, {{"object_uuid", "obj-1"}, {"status", "active"}}}});
    auto d = ForCreate(k.type, Obj(k.planned));
    // A fatal failure here ends the whole test, so the kinds after it are not run; the trace names
    // the kind that failed.
    ASSERT_TRUE(ResourceOf(k.type).create(d, meta_).ok());
    EXPECT_EQ(Body("POST " + k.path), json::parse(k.body));
    EXPECT_EQ(d.Id(), "obj-1");
    // Only the last request is fixed. What the create sends between the POST and this read, while
    // it waits for the request, is left open.
    EXPECT_EQ(api_.Lines().back(), "GET " + k.path + "/obj-1");
    // No row plans a status, so "active" can only have come from the GET answer.
    EXPECT_EQ(d.State().AsMap().at("status").AsString(), "active");
  }
}

// The POST made the object; only the wait failed. The identifier is kept so
// that the host tracks (and can delete) what exists.
TEST_F(ResourcesTest, WaitFailureKeepsTheIdentifier) {
  // Set once before the loop and left in force, so the wait for req-1 ends in a timeout for every
  // kind.
  api_.SetRequestsComplete(false);
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    api_.On("POST", k.path, json{{"object_uuid", "obj-1"}, {"request_uuid", "req-1"}});
    auto d = ForCreate(k.type, Obj(k.planned));
    nv::Error err = ResourceOf(k.type).create(d, meta_);
    // The message names the request_uuid of the POST answer, req-1, and not the object obj-1.
    EXPECT_EQ(err.message(), "Timeout reached when waiting for request req-1 to complete");
    EXPECT_EQ(d.Id(), "obj-1");
  }
}

TEST_F(ResourcesTest, RefusedCreateSetsNoIdentifier) {
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    // The error text is put together from the status and the "message" field of this JSON: 422 and
    // "invalid" give "[Error] statuscode 422 returned: invalid".
    api_.On("POST", k.path, 422, R"({"message":"invalid"})");
    auto d = ForCreate(k.type, Obj(k.planned));
    EXPECT_EQ(ResourceOf(k.type).create(d, meta_).message(),
              "[Error] statuscode 422 returned: invalid");
    EXPECT_EQ(d.Id(), "");
    // An empty Id alone could also mean that an empty string was assigned; this check asks that
    // none was set at all.
    EXPECT_FALSE(d.IdWasSet());
  }
}

TEST_F(ResourcesTest, ReadOfAVanishedObjectDropsItOtherErrorsKeepIt) {
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    // No answer is registered for "gone", so the test relies on the fake's reply to an unknown
    // path being taken as not found.
    auto gone = ForRead(k.type, "gone");
    ASSERT_TRUE(ResourceOf(k.type).read(gone, meta_).ok());
    // Success with an empty identifier and a null state is how the read reports that the object is
    // gone. An error here would instead stop the host from dropping it.
    EXPECT_EQ(gone.Id(), "");
    EXPECT_TRUE(gone.State().IsNull());

    api_.On("GET", k.path + "/broken", 500, R"({"message":"boom"})");
    auto broken = ForRead(k.type, "broken");
    EXPECT_EQ(ResourceOf(k.type).read(broken, meta_).message(),
              "[Error] statuscode 500 returned: boom");
    // A 500 does not show that the object is gone. Clearing the identifier here would make the
    // host lose track of something that may still exist.
    EXPECT_EQ(broken.Id(), "broken");
  }
}

TEST_F(ResourcesTest, DeleteOfAVanishedObjectSucceedsAtOnce) {
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    api_.ClearCalls();
    api_.On("DELETE", k.path + "/gone", 404, R"({"message":"no such object"})");
    auto d = ForDelete(k.type, "gone");
    EXPECT_TRUE(ResourceOf(k.type).del(d, meta_).ok());
    // The whole list of requests is compared, so a repeated DELETE, a wait or a read after the 404
    // would fail the test.
    EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"DELETE " + k.path + "/gone"}));
  }
}

TEST_F(ResourcesTest, DeleteSucceeds) {
  for (const ResourceKind& k : ResourceKinds()) {
    SCOPED_TRACE(k.type);
    api_.ClearCalls();
    // A 204 carries no body, so the delete must succeed without any JSON to parse.
    api_.On("DELETE", k.path + "/obj-1", 204, "");
    auto d = ForDelete(k.type, "obj-1");
    EXPECT_TRUE(ResourceOf(k.type).del(d, meta_).ok());
    EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"DELETE " + k.path + "/obj-1"}));
  }
}

// SSH keys differ from storages, networks and addresses, whose deletes are retried after a
// refusal: here the first 409 is final, and its error is returned unchanged after a single call.
TEST_F(ResourcesTest, SshkeyDeleteRefusalIsNotRetried) {
  api_.On("DELETE", "/objects/sshkeys/k", 409, R"({"message":"in use"})");
  auto d = ForDelete("norvane_sshkey", "k");
  EXPECT_EQ(ResourceOf("norvane_sshkey").del(d, meta_).message(),
            "[Error] statuscode 409 returned: in use");
  EXPECT_EQ(api_.CallsTo("DELETE /objects/sshkeys/k").size(), 1u);
}

// --- storage ---

TEST_F(ResourcesTest, StorageTemplateBlock) {
  api_.On("POST", "/objects/storages", json{{"object_uuid", "st-1"}, {"request_uuid", "req-1"}});
  // The record has no template, so whatever the state holds for it after the read-back must come
  // from the plan.
  api_.On("GET", "/objects/storages/st-1", json{{"storage", {{"object_uuid", "st-1"}}}});
  struct Case {
    const char* name;
    Value tmpl;
    std::string sent;
  };
  // The first case shows that unset template attributes are left out of the body, not sent as
  // null. The second lists its keys as key-b, key-a and expects that same order to be sent, so
  // sorting them would fail.
  const std::vector<Case> cases = {
      {"uuid only", Obj({{"template_uuid", S("tpl")}}), R"({"template_uuid":"tpl"})"},
      {"everything",
       Obj({{"template_uuid", S("tpl")},
            {"password", S("s3cret")},
            {"password_type", S("plain")},
            {"hostname", S("web")},
            {"sshkeys", Value::List({S("key-b"), S("key-a")})}}),
       R"({"sshkeys":["key-b","key-a"],"template_uuid":"tpl","password":"s3cret","password_type":"plain",
           "hostname":"web"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearCalls();
    // In the plan the template is a list holding one block; in the body it is a plain object,
    // which is why body["template"] is compared with an object and not with an array.
    auto d = ForCreate("norvane_storage", Obj({{"name", S("disk")},
                                               {"capacity", I(10)},
                                               {"location_uuid", S(kLocation)},
                                               {"storage_type", S("vol_fast")},
                                               {"labels", Strings({"l1"})},
                                               {"template", Value::List({c.tmpl})}}));
    ASSERT_TRUE(ResourceOf("norvane_storage").create(d, meta_).ok());
    json body = Body("POST /objects/storages");
    EXPECT_EQ(body["template"], json::parse(c.sent));
    EXPECT_EQ(body["labels"], json::parse(R"(["l1"])"));
    EXPECT_EQ(body["storage_type"], "vol_fast");
    // The read does not know the template: the state keeps it as planned.
    EXPECT_EQ(d.State().AsMap().at("template"), Value::List({c.tmpl}));
  }
}

// The prior name is "old" and the planned one "disk", while capacity is in neither value and so
// stays out of the PATCH. The labels show both directions: the plan empties them and [] is sent,
// but the canned record still says ["a"], and that is what the state must hold afterwards.
TEST_F(ResourcesTest, StorageReadAndUpdate) {
  api_.On("GET", "/objects/storages/st-1", json::parse(R"({"storage": {
      "object_uuid": "st-1", "name": "disk", "capacity": 20, "storage_type": "vol_peak",
      "location_uuid": "loc", "location_name": "Town", "location_iata": "TWN", "location_country": "de",
      "license_product_no": 7, "usage_in_minutes": 3, "current_price": 0.25, "parent_uuid": "par",
      "last_used_template": "tpl", "status": "active", "create_time": "t1", "change_time": "t2",
      "labels": ["a"]}})"));
  api_.On("PATCH", "/objects/storages/st-1", 204, "");
  auto d = ForUpdate("norvane_storage",
                     Obj({{"id", S("st-1")}, {"name", S("old")}, {"labels", Strings({"a"})}}),
                     Obj({{"id", S("st-1")}, {"name", S("disk")}, {"labels", Strings({})}}));
  ASSERT_TRUE(ResourceOf("norvane_storage").update(d, meta_).ok());
  EXPECT_EQ(Body("PATCH /objects/storages/st-1"), json::parse(R"({"name":"disk","labels":[]})"));
  // The state is held in a local because st refers into it; a reference into a temporary would
  // dangle after its statement.
  const Value state = d.State();
  const auto& st = state.AsMap();
  EXPECT_EQ(st.at("capacity").AsInt(), 20);
  EXPECT_EQ(st.at("storage_type").AsString(), "vol_peak");
  EXPECT_EQ(st.at("location_iata").AsString(), "TWN");
  EXPECT_EQ(st.at("license_product_no").AsInt(), 7);
  EXPECT_EQ(st.at("current_price").AsFloat(), 0.25);
  EXPECT_EQ(st.at("parent_uuid").AsString(), "par");
  EXPECT_EQ(st.at("change_time").AsString(), "t2");
  EXPECT_EQ(st.at("labels"), Strings({"a"}));
}

// A capacity that grows is sent; one that shrinks (possible only when it was
// not known at plan, or the plan would have replaced the storage) is refused
// before any request, naming the attribute and both values.
TEST_F(ResourcesTest, StorageCapacityGrowsInPlaceAndNeverShrinks) {
  api_.On("GET", "/objects/storages/st-1",
          json{{"storage", {{"object_uuid", "st-1"}, {"name", "disk"}, {"capacity", 30}}}});
  api_.On("PATCH", "/objects/storages/st-1", 204, "");
  // The starting point of both updates: from 20, one plan goes up to 30 and the other down to 10.
  const Value before = Obj({{"id", S("st-1")}, {"name", S("disk")}, {"capacity", I(20)}});
  auto grow = ForUpdate("norvane_storage", before,
                        Obj({{"id", S("st-1")}, {"name", S("disk")}, {"capacity", I(30)}}));
  ASSERT_TRUE(ResourceOf("norvane_storage").update(grow, meta_).ok());
  // The unchanged name is sent along with the capacity, and labels go out as [] although neither
  // value mentions them.
  EXPECT_EQ(Body("PATCH /objects/storages/st-1"),
            json::parse(R"({"name":"disk","capacity":30,"labels":[]})"));
  EXPECT_EQ(grow.State().AsMap().at("capacity").AsInt(), 30);

  // Forgets the PATCH and GET of the first update, so that the empty list checked at the end
  // speaks for the shrink alone.
  api_.ClearCalls();
  auto shrink = ForUpdate("norvane_storage", before,
                          Obj({{"id", S("st-1")}, {"name", S("disk")}, {"capacity", I(10)}}));
  nv::Error err = ResourceOf("norvane_storage").update(shrink, meta_);
  ASSERT_FALSE(err.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message may change freely.
  EXPECT_EQ(
      err.message().rfind("capacity: cannot shrink storage st-1 from 20 GB to 10 GB in place", 0),
      0u)
      << err.message();
  EXPECT_TRUE(api_.Lines().empty());
}

// --- network ---

TEST_F(ResourcesTest, NetworkUpdateSendsEverythingAndReadsBack) {
  api_.On("PATCH", "/objects/networks/n-1", 204, "");
  api_.On("GET", "/objects/networks/n-1", json::parse(R"({"network": {
      "object_uuid": "n-1", "name": "lan", "l2security": false, "network_type": "network",
      "delete_block": true, "location_uuid": "loc", "labels": []}})"));
  // Only the labels really change, from x to none; the name is the same on both sides and is still
  // part of the body. delete_block and network_type are in neither value, so the checks on them
  // prove the read-back.
  auto d = ForUpdate("norvane_network",
                     Obj({{"id", S("n-1")}, {"name", S("lan")}, {"labels", Strings({"x"})}}),
                     Obj({{"id", S("n-1")},
                          {"name", S("lan")},
                          {"l2security", B(false)},
                          {"labels", Strings({})}}));
  ASSERT_TRUE(ResourceOf("norvane_network").update(d, meta_).ok());
  EXPECT_EQ(Body("PATCH /objects/networks/n-1"),
            json::parse(R"({"name":"lan","labels":[],"l2security":false})"));
  EXPECT_TRUE(d.State().AsMap().at("delete_block").AsBool());
  EXPECT_EQ(d.State().AsMap().at("network_type").AsString(), "network");
}

// --- addresses ---

TEST_F(ResourcesTest, Ipv6CreateSendsTheName) {
  for (const char* type : {"norvane_ipv4", "norvane_ipv6"}) {
    SCOPED_TRACE(type);
    api_.ClearCalls();
    api_.On("POST", "/objects/ips", json{{"object_uuid", "ip-1"}, {"request_uuid", "req-1"}});
    // The name differs from the planned "front" so that the last check can tell the record's value
    // from the plan's.
    api_.On("GET", "/objects/ips/ip-1",
            json{{"ip", {{"object_uuid", "ip-1"}, {"name", "platform-name"}}}});
    auto d = ForCreate(type, Obj({{"name", S("front")},
                                  {"location_uuid", S(kLocation)},
                                  {"failover", B(true)},
                                  {"reverse_dns", S("front.example")}}));
    ASSERT_TRUE(ResourceOf(type).create(d, meta_).ok());
    json body = Body("POST /objects/ips");
    EXPECT_EQ(body["name"], "front");
    // A failover of true is sent, whereas the false in the minimal create is left out.
    EXPECT_EQ(body["failover"], true);
    EXPECT_EQ(body["reverse_dns"], "front.example");
    // The type is wrapped in a std::string because comparing two const char* values would compare
    // addresses, not text.
    EXPECT_EQ(body["family"], std::string(type) == "norvane_ipv4" ? 4 : 6);
    // The read takes the platform's name, as it takes every other attribute.
    EXPECT_EQ(d.State().AsMap().at("name").AsString(), "platform-name");
  }
}

TEST_F(ResourcesTest, IpReadAndUpdate) {
  api_.On("PATCH", "/objects/ips/ip-1", 204, "");
  api_.On("GET", "/objects/ips/ip-1", json::parse(R"({"ip": {
      "object_uuid": "ip-1", "ip": "192.0.2.7", "prefix": "192.0.2.0/24", "family": 6, "failover": false,
      "reverse_dns": "kept.example", "delete_block": true, "usage_in_minutes": 2.5, "current_price": 0.5,
      "labels": ["a"]}})"));
  auto d = ForUpdate("norvane_ipv4", Obj({{"id", S("ip-1")}, {"failover", B(true)}}),
                     Obj({{"id", S("ip-1")},
                          {"failover", B(false)},
                          {"reverse_dns", S("")},
                          {"labels", Strings({})}}));
  ASSERT_TRUE(ResourceOf("norvane_ipv4").update(d, meta_).ok());
  // Unlike the create, the update sends failover when it is false, since true to false is a real
  // change. The planned empty reverse_dns is left out of the body, and the state then takes
  // "kept.example" from the record.
  EXPECT_EQ(Body("PATCH /objects/ips/ip-1"), json::parse(R"({"failover":false,"labels":[]})"));
  const Value state = d.State();
  const auto& st = state.AsMap();
  EXPECT_EQ(st.at("ip").AsString(), "192.0.2.7");
  EXPECT_EQ(st.at("reverse_dns").AsString(), "kept.example");
  EXPECT_TRUE(st.at("delete_block").AsBool());
  EXPECT_EQ(st.at("usage_in_minutes").AsFloat(), 2.5);
  EXPECT_EQ(st.at("labels"), Strings({"a"}));
}

// --- SSH keys ---

TEST_F(ResourcesTest, SshkeyUpdateSendsAllThree) {
  api_.On("PATCH", "/objects/sshkeys/k-1", 204, "");
  api_.On("GET", "/objects/sshkeys/k-1", json::parse(R"({"sshkey": {
      "object_uuid": "k-1", "name": "me", "sshkey": "ssh-ed25519 AAAA me", "status": "active",
      "create_time": "t1", "change_time": "t2", "labels": []}})"));
  // Name and key are equal on both sides and only the label x is removed, yet the PATCH carries
  // all three attributes.
  auto d = ForUpdate("norvane_sshkey",
                     Obj({{"id", S("k-1")},
                          {"name", S("me")},
                          {"sshkey", S("ssh-ed25519 AAAA me")},
                          {"labels", Strings({"x"})}}),
                     Obj({{"id", S("k-1")},
                          {"name", S("me")},
                          {"sshkey", S("ssh-ed25519 AAAA me")},
                          {"labels", Strings({})}}));
  ASSERT_TRUE(ResourceOf("norvane_sshkey").update(d, meta_).ok());
  EXPECT_EQ(Body("PATCH /objects/sshkeys/k-1"),
            json::parse(R"({"name":"me","sshkey":"ssh-ed25519 AAAA me","labels":[]})"));
  EXPECT_EQ(d.State().AsMap().at("create_time").AsString(), "t1");
  EXPECT_EQ(d.State().AsMap().at("change_time").AsString(), "t2");
}

TEST_F(ResourcesTest, ImportFillsEveryAttributeFromThePlatform) {
  api_.On("GET", "/objects/sshkeys/k-1", json::parse(R"({"sshkey": {
      "object_uuid": "k-1", "name": "me", "sshkey": "ssh-ed25519 AAAA me", "status": "active",
      "create_time": "t1", "change_time": "t2", "labels": ["b", "a"]}})"));
  // Only the type and the identifier are given, as at an import, so every value checked below has
  // to come from the record.
  auto d = ForRead("norvane_sshkey", "k-1");
  ASSERT_TRUE(ResourceOf("norvane_sshkey").read(d, meta_).ok());
  const Value state = d.State();
  const auto& st = state.AsMap();
  EXPECT_EQ(st.at("name").AsString(), "me");
  EXPECT_EQ(st.at("sshkey").AsString(), "ssh-ed25519 AAAA me");
  EXPECT_EQ(st.at("status").AsString(), "active");
  // The record lists b before a and still equals the expected value, so the order in which the
  // platform returns labels causes no difference.
  EXPECT_EQ(st.at("labels"), Strings({"a", "b"}));
}

}  // namespace
}  // namespace nv::norvane::testing
