// The protocol-4 methods over the engine, called through the method table
// with the host's structures: create, no-change diff, update, replacement,
// refresh of a gone object, destroy, config shapes of that host's HCL, the
// errors it expects, and a state written here read through the protocol-5
// state upgrade without a diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/netrpc/provider/rpc.h"
#include "schema/attribute_builder.h"
#include "schema/coerce.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "schema/resource_data.h"
#include "util/log.h"

namespace nv::plugin::netrpc::provider {
namespace {

using schema::Attribute;
using schema::AttributeBuilder;
using schema::Bool;
using schema::Int;
using schema::MapOf;
using schema::SchemaMap;
using schema::SetOf;
using schema::String;
using schema::Type;
using schema::Value;
using G = gob::Value;

// The objects the fake cloud holds, by id.
struct Cloud {
  // Guards the members below, since the callbacks run on several threads at once in the
  // concurrency test. The tests read them without the lock once the calls have returned.
  std::mutex mu;
  // The tests and the read callback look at the ids alone; of the object itself just the name is
  // kept.
  std::map<std::string, Value> objects;
  // The number given to the latest object. It only grows, so a replacement of m-1 becomes m-2 and
  // the two cannot be confused.
  int next = 0;
  int deletes = 0;
};

// The callbacks share ownership of the cloud, so copies of the resource, such as the fixture's
// resource_ and the one moved into the handlers, work on the same objects.
schema::Resource Machine(std::shared_ptr<Cloud> cloud) {
  schema::Resource r;
  r.schema["name"] = String().Required();
  // The one attribute whose change calls for a new object; a change of name or size is an update
  // in place.
  r.schema["zone"] = String().Optional().ForceNew();
  r.schema["size"] = Int().Optional();
  r.schema["serial"] = String().Computed();
  r.schema["secret"] = String().Optional();
  r.schema["secret"].sensitive = true;
  Attribute labels = SetOf(Type::kString).Optional();
  r.schema["labels"] = labels;
  Attribute tags = MapOf(Type::kString).Optional();
  r.schema["tags"] = tags;
  Attribute disk = AttributeBuilder(Type::kSet).Optional();
  // The capacity is computed within a set element: the configuration cannot give it, and the store
  // callback below fills it in.
  disk.elem_block =
      std::make_shared<schema::Block>(schema::Block{{{"uuid", String().Required()},
                                                     {"boot", Bool().Optional()},
                                                     {"capacity", Int().Computed()}}});
  r.schema["disk"] = disk;
  // A default that the configuration's own "10m" overrides in the tests.
  r.timeouts[schema::Operation::kCreate] = std::chrono::minutes(5);
  r.importable = true;
  // Common end of create and update: settles the computed capacities, then records the object
  // under its id. It takes the cloud's lock itself, so a caller must not hold it.
  auto store = [cloud](schema::ResourceData& d) {
    std::vector<Value> disks;
    for (const Value& e : d.GetElements("disk")) {
      // Works on a copy of the element; the whole set is built anew and set at once.
      std::map<std::string, Value> m = e.AsMap();
      m["capacity"] = Value::Int(20);
      disks.push_back(Value::Object(m));
    }
    (void)d.Set("disk", Value::Set(disks));
    std::lock_guard<std::mutex> lock(cloud->mu);
    cloud->objects[d.Id()] = Value::Object({{"name", d.Get("name")}});
    return nv::Error();
  };
  r.create = [cloud, store](schema::ResourceData& d, const schema::Meta&) {
    {
      // The inner scope releases the lock before store is called, which locks the same mutex; a
      // std::mutex locked twice by one thread would hang or worse.
      std::lock_guard<std::mutex> lock(cloud->mu);
      d.SetId("m-" + std::to_string(++cloud->next));
    }
    (void)d.Set("serial", Value::String("SN-" + d.Id()));
    return store(d);
  };
  r.update = [store](schema::ResourceData& d, const schema::Meta&) { return store(d); };
  r.read = [cloud](schema::ResourceData& d, const schema::Meta&) {
    std::lock_guard<std::mutex> lock(cloud->mu);
    // An empty id is how a read reports that the object is gone; it is not an error.
    if (!cloud->objects.count(d.Id())) d.SetId("");
    return nv::Error();
  };
  r.del = [cloud](schema::ResourceData& d, const schema::Meta&) {
    std::lock_guard<std::mutex> lock(cloud->mu);
    cloud->objects.erase(d.Id());
    // Counts calls and not erased objects, so a count of 0 shows that the callback was not run at
    // all.
    ++cloud->deletes;
    return nv::Error();
  };
  return r;
}

G Iface(const char* type, G v) { return G::Interface(type, std::move(v)); }
G Str(const std::string& s) { return Iface("string", G::String(s)); }
G GenericMap(std::vector<gob::MapEntry> e) { return G::Map(std::move(e)); }
// Raw and Config get the same entries; the tests do not tell an interpolated configuration from a
// raw one.
G Config(std::vector<gob::MapEntry> e) {
  G m = GenericMap(std::move(e));
  return G::Struct({{"Raw", m}, {"Config", m}});
}
// The id is the type with ".x" added, the name under which the stop test later finds the resource
// in the log.
G Info(const char* type) {
  return G::Struct({{"Id", G::String(std::string(type) + ".x")}, {"Type", G::String(type)}});
}

// The machine's configuration in the shapes HCL of that generation gives.
G MachineConfig(const std::string& name, const std::string& zone, const char* size = "2") {
  // A block arrives as a list of maps, even when there is just one. The capacity is not given,
  // being computed.
  G disk = Iface("[]map[string]interface {}",
                 G::List({GenericMap({{G::String("uuid"), Str("d-1")},
                                      {G::String("boot"), Iface("bool", G::Bool(true))}})}));
  G labels = Iface("[]interface {}", G::List({Str("a"), Str("b")}));
  // A plain map comes in the same wrapping as a block: a list with one map in it, which the
  // conversion has to unfold.
  G tags =
      Iface("[]map[string]interface {}", G::List({GenericMap({{G::String("env"), Str("prod")}})}));
  G timeouts = Iface("[]map[string]interface {}",
                     G::List({GenericMap({{G::String("create"), Str("10m")}})}));
  return Config({{G::String("name"), Str(name)},
                 {G::String("zone"), Str(zone)},
                 {G::String("size"), Str(size)},  // interpolated: text
                 {G::String("secret"), Str("hunter2")},
                 {G::String("labels"), labels},
                 {G::String("tags"), tags},
                 {G::String("disk"), disk},
                 {G::String("timeouts"), timeouts}});
}

class ProviderRpcTest : public ::testing::Test {
 protected:
  // The order matters: resource_ and schema_ are taken from p before it is moved into the
  // handlers, and p must not be used after that.
  void SetUp() override {
    cloud_ = std::make_shared<Cloud>();
    schema::Provider p;
    p.resources["test_machine"] = Machine(cloud_);
    // The machine's callbacks ignore what is stored here, so the value is arbitrary; the callback
    // just has to succeed.
    p.configure = [](schema::ResourceData&, schema::Meta* meta) {
      *meta = 1;
      return nv::Error();
    };
    resource_ = p.resources["test_machine"];
    schema_ = schema::EffectiveSchema(resource_);
    handlers_ = ProviderHandlers(std::move(p));
    // The dispensed provider is not configured yet. Tests that create objects call Configure
    // first, and the error test relies on its absence.
    provider_ = handlers_.dispense_provider();
  }

  G Call(const std::string& method, const G& arg) { return CallOn(provider_, method, arg); }
  // Two kinds of failure are kept apart: the call itself must succeed, which is checked here,
  // while an error of the provider travels inside the reply as its Error field, for the test to
  // judge. An unknown method fails the test and gives a nil value, because a fatal assertion
  // cannot be used in a function that returns something.
  static G CallOn(const MethodTable& provider, const std::string& method, const G& arg) {
    auto it = provider.find("Plugin." + method);
    EXPECT_NE(it, provider.end()) << method;
    if (it == provider.end()) return G();
    Reply reply;
    EXPECT_TRUE(it->second(CallContext{arg, nullptr}, &reply).ok()) << method;
    return reply.value;
  }
  // To be called once per provider: a second Configure to the same one is refused.
  void Configure() { ASSERT_TRUE(Call("Configure", Config({})).Field("Error").is_nil()); }

  // Diff then Apply, as the host does (dropping its own id diff).
  G Plan(const G& state, const G& config) {
    return Call("Diff",
                G::Struct({{"Info", Info("test_machine")}, {"State", state}, {"Config", config}}));
  }
  G Apply(const G& state, const G& diff) {
    return Call("Apply",
                G::Struct({{"Info", Info("test_machine")}, {"State", state}, {"Diff", diff}}));
  }

  std::shared_ptr<Cloud> cloud_;
  schema::Resource resource_;
  // The effective schema also knows the timeouts block, which Machine's own schema does not list.
  SchemaMap schema_;
  NetrpcHandlers handlers_;
  MethodTable provider_;  // the first dispense
};

// The key is the flat form of an attribute, such as "tags.env" or "labels.#" for a count. The
// result refers into diff, which must outlive it.
const G& AttrDiff(const G& diff, const std::string& key) {
  return diff.Field("Attributes").MapGet(key);
}

TEST_F(ProviderRpcTest, CreateThenNothingToChange) {
  Configure();
  // An empty ID means that no object exists yet; other tests leave the ID out to the same effect.
  G empty_state = G::Struct({{"ID", G::String("")}});
  G d = Plan(empty_state, MachineConfig("web", "z1"));
  ASSERT_TRUE(d.Field("Error").is_nil()) << d.DebugString();
  const G& diff = d.Field("Diff");
  EXPECT_EQ(AttrDiff(diff, "name").Field("New").AsString(), "web");
  // The serial is known once create has run, so the diff announces it as computed instead of
  // giving a value.
  EXPECT_TRUE(AttrDiff(diff, "serial").Field("NewComputed").AsBool());
  // Sets are flattened, with the number of elements under "#": two labels here. Numbers travel as
  // text, like the size below.
  EXPECT_EQ(AttrDiff(diff, "labels.#").Field("New").AsString(), "2");
  EXPECT_EQ(AttrDiff(diff, "tags.env").Field("New").AsString(), "prod");
  EXPECT_EQ(AttrDiff(diff, "size").Field("New").AsString(), "2");
  EXPECT_TRUE(AttrDiff(diff, "secret").Field("Sensitive").AsBool()) << "the host hides its value";
  EXPECT_FALSE(AttrDiff(diff, "name").Field("Sensitive").AsBool());
  // The timeouts travel in the diff's Meta, in nanoseconds.
  const G& times = diff.Field("Meta").MapGet(kTimeoutsMetaKey).InterfaceValue();
  // The configured 10 minutes win over the resource's default of 5: 600 seconds times 10^9. The
  // factor is made 64 bits wide first, as the product does not fit 32.
  EXPECT_EQ(times.MapGet("create").InterfaceValue().AsInt(), int64_t{600} * 1000000000);

  G applied = Apply(empty_state, diff);
  ASSERT_TRUE(applied.Field("Error").is_nil()) << applied.DebugString();
  const G& state = applied.Field("State");
  EXPECT_EQ(state.Field("ID").AsString(), "m-1");
  EXPECT_EQ(state.Field("Attributes").MapGet("serial").AsString(), "SN-m-1");
  EXPECT_EQ(state.Field("Attributes").MapGet("id").AsString(), "m-1");
  // The timeouts move on from the diff into the state's Meta, so that a later call which gets
  // nothing but the state still has them.
  EXPECT_FALSE(state.Field("Meta").MapGet(kTimeoutsMetaKey).is_nil());

  G again = Plan(state, MachineConfig("web", "z1"));
  EXPECT_TRUE(again.Field("Error").is_nil());
  // No change means no Diff at all, not a diff without attributes. The state's serial and disk
  // capacity are missing from the configuration and must not count as changes.
  EXPECT_TRUE(again.Field("Diff").is_nil()) << again.Field("Diff").DebugString();
}

TEST_F(ProviderRpcTest, UpdateInPlaceAndReplacement) {
  Configure();
  G empty_state = G::Struct({});
  // The replies are temporaries, so the state is copied out of them by value.
  G state = Apply(empty_state, Plan(empty_state, MachineConfig("web", "z1")).Field("Diff"))
                .Field("State");
  ASSERT_EQ(state.Field("ID").AsString(), "m-1");

  G rename = Plan(state, MachineConfig("web2", "z1")).Field("Diff");
  // An update in place lists the changed attribute and nothing else, unlike the replacement
  // further down, which lists unchanged ones too.
  ASSERT_EQ(rename.Field("Attributes").AsMap().size(), 1u) << rename.DebugString();
  EXPECT_EQ(AttrDiff(rename, "name").Field("Old").AsString(), "web");
  EXPECT_FALSE(AttrDiff(rename, "name").Field("RequiresNew").AsBool());
  G renamed = Apply(state, rename).Field("State");
  EXPECT_EQ(renamed.Field("ID").AsString(), "m-1");
  EXPECT_EQ(renamed.Field("Attributes").MapGet("name").AsString(), "web2");

  G move = Plan(renamed, MachineConfig("web2", "z2")).Field("Diff");
  EXPECT_TRUE(AttrDiff(move, "zone").Field("RequiresNew").AsBool());
  // The new object will get a serial of its own, so the old one must not be carried over.
  EXPECT_TRUE(AttrDiff(move, "serial").Field("NewComputed").AsBool()) << move.DebugString();
  EXPECT_EQ(AttrDiff(move, "name").Field("New").AsString(), "web2");  // the whole new object
  EXPECT_FALSE(AttrDiff(move, "name").Field("RequiresNew").AsBool());
  // The host destroys the old object first and diffs again from no state;
  // that diff must still require a new object, or the host stops the apply
  // ("diffs didn't match during apply").
  G again = Plan(G::Struct({}), MachineConfig("web2", "z2")).Field("Diff");
  EXPECT_TRUE(AttrDiff(again, "zone").Field("RequiresNew").AsBool()) << again.DebugString();
  EXPECT_FALSE(AttrDiff(again, "name").Field("RequiresNew").AsBool());
  // One Apply both deletes the old object and creates the new one: the count of deletes goes to 1,
  // m-1 disappears and m-2 comes back.
  G moved = Apply(renamed, move).Field("State");
  EXPECT_EQ(moved.Field("ID").AsString(), "m-2");
  EXPECT_EQ(moved.Field("Attributes").MapGet("zone").AsString(), "z2");
  EXPECT_EQ(cloud_->deletes, 1);
  EXPECT_EQ(cloud_->objects.count("m-1"), 0u);

  // Destroy without attributes is a plain removal, so the reply holds no state.
  G destroyed = Apply(moved, G::Struct({{"Destroy", G::Bool(true)}}));
  EXPECT_TRUE(destroyed.Field("Error").is_nil());
  EXPECT_TRUE(destroyed.Field("State").is_nil());
  EXPECT_TRUE(cloud_->objects.empty());

  // The state passed in is out of date, as m-2 has just been destroyed. The read callback clears
  // the id, and the reply has neither a state nor an error.
  G refreshed = Call("Refresh", G::Struct({{"Info", Info("test_machine")}, {"State", moved}}));
  EXPECT_TRUE(refreshed.Field("Error").is_nil());
  EXPECT_TRUE(refreshed.Field("State").is_nil()) << "a gone object refreshes to nothing";
}

// A tainted object (`terraform taint`, or a create that failed half-way)
// keeps its taint through Refresh, whose answer replaces the stored state,
// and its diff is a replacement with DestroyTainted set: the host leaves
// both to the provider. An object that is not tainted gets neither.
TEST_F(ProviderRpcTest, ATaintedObjectStaysTaintedAndIsReplaced) {
  Configure();
  G empty_state = G::Struct({});
  G state = Apply(empty_state, Plan(empty_state, MachineConfig("web", "z1")).Field("Diff"))
                .Field("State");
  ASSERT_EQ(state.Field("ID").AsString(), "m-1");
  auto refresh = [&](const G& s) {
    return Call("Refresh", G::Struct({{"Info", Info("test_machine")}, {"State", s}}))
        .Field("State");
  };
  // The counterpart without the taint: the same refresh and plan must leave the object alone.
  EXPECT_FALSE(refresh(state).Field("Tainted").AsBool());
  EXPECT_TRUE(Plan(refresh(state), MachineConfig("web", "z1")).Field("Diff").is_nil());

  // Changes a copy, so the original state stays untainted.
  G tainted = state;
  tainted.SetField("Tainted", G::Bool(true));
  G refreshed = refresh(tainted);
  ASSERT_EQ(refreshed.Field("ID").AsString(), "m-1");
  EXPECT_TRUE(refreshed.Field("Tainted").AsBool()) << refreshed.DebugString();

  // The configuration is the one the object was created from, so the taint is the sole reason for
  // a replacement.
  G diff = Plan(refreshed, MachineConfig("web", "z1")).Field("Diff");
  EXPECT_TRUE(diff.Field("DestroyTainted").AsBool()) << diff.DebugString();
  EXPECT_EQ(AttrDiff(diff, "name").Field("New").AsString(), "web");  // the whole new object
  EXPECT_TRUE(AttrDiff(diff, "serial").Field("NewComputed").AsBool()) << diff.DebugString();

  // The host adds Destroy to a diff that requires a new object.
  diff.SetField("Destroy", G::Bool(true));
  // Destroy together with attributes means delete and create, where Destroy alone would end with
  // no object.
  G replaced = Apply(refreshed, diff);
  ASSERT_TRUE(replaced.Field("Error").is_nil()) << replaced.DebugString();
  EXPECT_EQ(replaced.Field("State").Field("ID").AsString(), "m-2");
  // The taint belonged to the old object and must not pass to its successor, or the next plan
  // would replace that one as well.
  EXPECT_FALSE(replaced.Field("State").Field("Tainted").AsBool());
  EXPECT_EQ(cloud_->deletes, 1);
  EXPECT_EQ(cloud_->objects.count("m-1"), 0u);
  EXPECT_EQ(cloud_->objects.count("m-2"), 1u);
}

// A replacement builds the new object from the diff alone; a diff that
// cannot be read fails the apply before the old object is deleted, and the
// host keeps the stored state.
TEST_F(ProviderRpcTest, AReplacementWhoseDiffCannotBeReadDeletesNothing) {
  Configure();
  G empty_state = G::Struct({});
  G state = Apply(empty_state, Plan(empty_state, MachineConfig("web", "z1")).Field("Diff"))
                .Field("State");
  ASSERT_EQ(state.Field("ID").AsString(), "m-1");
  // Starts from a diff that would work and spoils one attribute of it, so the failure below can
  // come from nothing else.
  G move = Plan(state, MachineConfig("web", "z2")).Field("Diff");
  ASSERT_TRUE(AttrDiff(move, "zone").Field("RequiresNew").AsBool()) << move.DebugString();
  // A copy of the entries is changed and put back whole. "many" cannot be read as the integer that
  // size has to be.
  std::vector<gob::MapEntry> attrs = move.Field("Attributes").AsMap();
  for (gob::MapEntry& e : attrs) {
    if (e.key.AsString() == "size") e.value.SetField("New", G::String("many"));
  }
  move.SetField("Attributes", G::Map(std::move(attrs)));

  G applied = Apply(state, move);
  const std::string err = applied.Field("Error").Field("Message").AsString();
  // Searching backwards from position 0 can match at the start alone, so this checks the beginning
  // of the message.
  EXPECT_EQ(err.rfind("reading the planned change: ", 0), 0u) << err;
  EXPECT_NE(err.find("size"), std::string::npos) << err;
  // The old state comes back beside the error, which gives the host something to keep.
  EXPECT_EQ(applied.Field("State").Field("ID").AsString(), "m-1");
  // The delete callback was not even called: reading the diff comes before it.
  EXPECT_EQ(cloud_->deletes, 0);
  EXPECT_EQ(cloud_->objects.count("m-1"), 1u);
}

TEST_F(ProviderRpcTest, ErrorsAsTheHostExpects) {
  // This test leaves out Configure throughout. Validation, the list of resources and Stop have to
  // answer all the same.
  G empty_state = G::Struct({});
  // Before Configure: the call's Error says so; no net/rpc failure.
  G early = Apply(empty_state, G::Struct({{"Attributes", G::Map({})}}));
  EXPECT_NE(early.Field("Error").Field("Message").AsString().find("not configured"),
            std::string::npos);

  // The unknown type is named even though the provider is not configured either.
  G unknown_type = Call(
      "Diff",
      G::Struct({{"Info", Info("test_nothing")}, {"State", empty_state}, {"Config", Config({})}}));
  EXPECT_NE(unknown_type.Field("Error").Field("Message").AsString().find("test_nothing"),
            std::string::npos);

  // The one error is the missing name; the size given as text is accepted.
  G validated =
      Call("ValidateResource", G::Struct({{"Type", G::String("test_machine")},
                                          {"Config", Config({{G::String("size"), Str("2")}})}}));
  ASSERT_EQ(validated.Field("Errors").AsList().size(), 1u) << validated.DebugString();
  EXPECT_NE(validated.Field("Errors").AsList()[0].Field("Message").AsString().find("name"),
            std::string::npos);
  // With the name present, the unknown argument is the one thing left to complain about.
  G extra = Call("ValidateResource",
                 G::Struct({{"Type", G::String("test_machine")},
                            {"Config", Config({{G::String("name"), Str("x")},
                                               {G::String("colour"), Str("red")}})}}));
  ASSERT_EQ(extra.Field("Errors").AsList().size(), 1u);
  EXPECT_NE(extra.Field("Errors").AsList()[0].Field("Message").AsString().find("colour"),
            std::string::npos);

  G input = Call("Input", G::Struct({{"InputId", G::Uint(1)}, {"Config", Config({})}}));
  EXPECT_FALSE(input.Field("Error").is_nil()) << "no broker to reach the host's UIInput";

  // The method exists, so the call succeeds and the refusal sits in the reply. The resource list
  // agrees with it by reporting no schema as available.
  G schema_reply = Call("GetSchema", G::Struct({}));
  EXPECT_FALSE(schema_reply.Field("Error").is_nil());
  EXPECT_TRUE(Call("Stop", G()).Field("Error").is_nil());
  G resources = Call("Resources", G());
  ASSERT_EQ(resources.AsList().size(), 1u);
  EXPECT_TRUE(resources.AsList()[0].Field("Importable").AsBool());
  EXPECT_FALSE(resources.AsList()[0].Field("SchemaAvailable").AsBool());
}

TEST_F(ProviderRpcTest, ConfigShapesOfTheOldHcl) {
  Value v;
  // Converts directly, without a provider. The size is "3" here and not the default "2", which
  // shows that the text was read as a number.
  ASSERT_TRUE(ConfigToValue(schema_, MachineConfig("web", "z1", "3"), &v).ok());
  EXPECT_EQ(v.AsMap().at("size"), Value::Int(3));
  EXPECT_EQ(v.AsMap().at("tags"), Value::Map({{"env", Value::String("prod")}}));
  // Compared as a set, so the order in which the list gave the labels does not matter.
  EXPECT_EQ(v.AsMap().at("labels"), Value::Set({Value::String("a"), Value::String("b")}));
  EXPECT_EQ(v.AsMap().at("timeouts").AsMap().at("create"), Value::String("10m"));
  ASSERT_EQ(v.AsMap().at("disk").AsElements().size(), 1u);
  EXPECT_EQ(v.AsMap().at("disk").AsElements()[0].AsMap().at("boot"), Value::Bool(true));

  // The marker is ordinary text on its way in and must become an unknown value, not a name that
  // happens to read like it. The size shows that a real integer is taken as well as text.
  Value unknown;
  ASSERT_TRUE(ConfigToValue(schema_,
                            Config({{G::String("name"), Str(std::string(kUnknownMarker))},
                                    {G::String("size"), Iface("int", G::Int(4))}}),
                            &unknown)
                  .ok());
  EXPECT_TRUE(unknown.AsMap().at("name").IsUnknown());
  EXPECT_EQ(unknown.AsMap().at("size"), Value::Int(4));

  Value bad;
  nv::Error e = ConfigToValue(schema_, Config({{G::String("size"), Str("big")}}), &bad);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("size"), std::string::npos) << e.message();
}

// A disk whose uuid comes from a resource not created yet: its element key
// is "~<hash>" and its uuid is computed, as the host expects of a set.
TEST_F(ProviderRpcTest, UnknownInsideASetElementIsComputedUnderATildeKey) {
  Configure();
  G disk = Iface("[]map[string]interface {}",
                 G::List({GenericMap({{G::String("uuid"), Str(std::string(kUnknownMarker))}})}));
  G config = Config({{G::String("name"), Str("web")}, {G::String("disk"), disk}});
  G d = Plan(G::Struct({}), config);
  ASSERT_TRUE(d.Field("Error").is_nil()) << d.DebugString();
  bool found = false;
  // The hash cannot be foretold, so the keys are searched by their two ends: "disk.~" in front and
  // the five characters ".uuid" behind.
  for (const gob::MapEntry& e : d.Field("Diff").Field("Attributes").AsMap()) {
    const std::string& k = e.key.AsString();
    if (k.rfind("disk.~", 0) == 0 && k.size() > 5 && k.substr(k.size() - 5) == ".uuid") {
      found = true;
      EXPECT_TRUE(e.value.Field("NewComputed").AsBool()) << k;
    }
  }
  // Without this, a diff with no such key would pass, since the check in the loop would not have
  // run.
  EXPECT_TRUE(found) << d.Field("Diff").DebugString();
  // The number of disks is known even while the content of the one disk is not.
  EXPECT_EQ(AttrDiff(d.Field("Diff"), "disk.#").Field("New").AsString(), "1");
}

// The host diffs and applies many resources at once over one connection.
TEST_F(ProviderRpcTest, ConcurrentCallsShareTheConfiguredProvider) {
  Configure();
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes its own slot and the vector does not grow,
  // so no lock is needed.
  std::vector<std::string> ids(8);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i, &ids] {
      G empty = G::Struct({});
      G config = MachineConfig("m" + std::to_string(i), "z1");
      G state = Apply(empty, Plan(empty, config).Field("Diff")).Field("State");
      ids[i] = state.Field("ID").AsString();
      EXPECT_TRUE(Plan(state, config).Field("Diff").is_nil());
    });
  }
  // From here on the ids and the cloud can be read without a lock.
  for (std::thread& t : threads) t.join();
  std::sort(ids.begin(), ids.end());
  // std::unique finds neighbours only, hence the sort; it returns the end when no two ids are
  // equal.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each create made its own object";
  EXPECT_EQ(cloud_->objects.size(), ids.size());
}

// Terraform 0.11 dispenses a fresh provider for each walk of one command
// (refresh, plan, apply) over one connection and configures each one.
TEST(ProviderDispenseTest, EachDispenseIsAProviderOfItsOwn) {
  auto cloud = std::make_shared<Cloud>();
  // What the callbacks saw, shared by the providers dispensed below. The number tells which
  // Configure a create belongs to.
  struct Seen {
    std::mutex mu;
    int configures = 0;
    std::vector<std::pair<int, bool>> creates;  // (configure number, stop requested)
  };
  auto seen = std::make_shared<Seen>();
  using Configured = std::pair<int, std::stop_token>;
  schema::Provider p;
  p.resources["test_machine"] = Machine(cloud);
  // Kept before it is replaced, because the new callback calls it for the actual work.
  auto create = p.resources["test_machine"].create;
  p.resources["test_machine"].create = [seen, create](schema::ResourceData& d,
                                                      const schema::Meta& meta) {
    {
      // Meta has to hold exactly the type that configure stores, or the cast throws. The lock
      // covers the record alone and is released before the real create runs.
      std::lock_guard<std::mutex> lock(seen->mu);
      // The instance's stop reaches the callbacks through what the
      // configure made of it, as the norvane client holds it.
      const auto& [number, stop] = std::any_cast<const Configured&>(meta);
      seen->creates.emplace_back(number, stop.stop_requested());
    }
    return create(d, meta);
  };
  // The number goes up with each run, so the first provider's creates carry 1 and the second's
  // carry 2.
  p.configure = [seen](schema::ResourceData& d, schema::Meta* meta) {
    std::lock_guard<std::mutex> lock(seen->mu);
    *meta = Configured{++seen->configures, d.StopToken()};
    return nv::Error();
  };
  NetrpcHandlers handlers = ProviderHandlers(std::move(p));
  ASSERT_TRUE(handlers.dispense_provider);
  MethodTable first = handlers.dispense_provider();
  MethodTable second = handlers.dispense_provider();
  auto call = [](const MethodTable& t, const std::string& method, const G& arg) {
    Reply reply;
    EXPECT_TRUE(t.at("Plugin." + method)(CallContext{arg, nullptr}, &reply).ok()) << method;
    return reply.value;
  };
  // Plans from nothing and applies the result. An error of the Diff reply is not looked at here;
  // callers judge by the reply of Apply.
  auto create_on = [&call](const MethodTable& t, const std::string& name) {
    G empty = G::Struct({});
    G d = call(t, "Diff",
               G::Struct({{"Info", Info("test_machine")},
                          {"State", empty},
                          {"Config", MachineConfig(name, "z1")}}));
    return call(
        t, "Apply",
        G::Struct({{"Info", Info("test_machine")}, {"State", empty}, {"Diff", d.Field("Diff")}}));
  };

  ASSERT_TRUE(call(first, "Configure", Config({})).Field("Error").is_nil());
  // The first walk's provider is configured once; a second Configure to it
  // is still refused.
  G again = call(first, "Configure", Config({}));
  // The refusal comes before the configure callback, which is why the count at the end is 2 and
  // not 3.
  ASSERT_FALSE(again.Field("Error").is_nil());
  EXPECT_NE(again.Field("Error").Field("Message").AsString().find("already configured"),
            std::string::npos);
  // The second walk's provider is not configured until it is told to be.
  G early = create_on(second, "early");
  // This attempt does not reach the create callback, so "early" leaves no entry among the recorded
  // creates.
  ASSERT_FALSE(early.Field("Error").is_nil());
  EXPECT_NE(early.Field("Error").Field("Message").AsString().find("not configured"),
            std::string::npos)
      << early.DebugString();
  ASSERT_TRUE(call(second, "Configure", Config({})).Field("Error").is_nil());

  EXPECT_TRUE(create_on(first, "a").Field("Error").is_nil());
  EXPECT_TRUE(create_on(second, "b").Field("Error").is_nil());
  // Plugin.Stop stops the provider it was sent to, and only that one.
  call(second, "Stop", G::Struct({}));
  // The reply is not checked; what counts is that the callback sees the stop as requested.
  create_on(second, "c");
  EXPECT_TRUE(create_on(first, "d").Field("Error").is_nil());
  // The end of the connection stops every provider it dispensed.
  handlers.on_connection_end();
  create_on(first, "e");

  std::lock_guard<std::mutex> lock(seen->mu);
  EXPECT_EQ(seen->configures, 2);
  using Create = std::pair<int, bool>;
  // In order: a on the first provider, b on the second, c on the second after its stop, d on the
  // first, which that stop left alone, and e on the first after the connection ended.
  EXPECT_EQ(seen->creates,
            (std::vector<Create>{{1, false}, {2, false}, {2, true}, {1, false}, {1, true}}));
}

// Terraform 0.11 keeps the state that an apply ending after its Plugin.Stop
// returns but drops its error, so that the create's id must come back with
// the error and the error must reach the log; an apply that fails without
// a stop is the host's to show and is not logged twice.
TEST(ProviderStopTest, AnApplyCutShortByStopReturnsItsIdAndLogsItsError) {
  std::mutex mu;
  std::vector<std::pair<nv::LogLevel, std::string>> logged;
  // The sink may be called from the applying thread while the test reads the list, hence the lock.
  // The text is copied, so the record does not depend on the entry after the call.
  nv::SetLogEntrySink([&mu, &logged](const nv::LogEntry& e) {
    std::lock_guard<std::mutex> lock(mu);
    logged.emplace_back(e.level, std::string(e.text));
  });
  // The sink refers to mu and logged. Being declared after them, this is destroyed before them and
  // removes the sink in time, also when an assertion leaves the test early.
  struct SinkReset {
    ~SinkReset() { nv::SetLogEntrySink(nullptr); }
  } sink_reset;
  auto errors_logged = [&mu, &logged] {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const auto& [level, text] : logged) {
      if (level == nv::LogLevel::kError) out.push_back(text);
    }
    return out;
  };

  auto cloud = std::make_shared<Cloud>();
  // Counts the creates that have begun to wait; atomic, as one thread raises it while another
  // polls it.
  std::atomic<int> started{0};
  schema::Provider p;
  p.resources["test_machine"] = Machine(cloud);
  p.resources["test_machine"].create = [&started](schema::ResourceData& d,
                                                  const schema::Meta& meta) {
    // Fails before an id is set and before the count goes up, so this case has no object and does
    // not disturb the later waits.
    if (d.GetString("name") == "refused") return nv::Error::Failure("quota exceeded");
    // The id is set before the wait, which is what lets the reply carry a state with an ID beside
    // the error. The count follows it, so a test that has seen the count knows the id is there.
    d.SetId("m-" + d.GetString("name"));
    ++started;
    // The wait for the API's request, which only the instance's stop ends
    // (bounded, so that a stop that never comes fails the test).
    const auto& stop = std::any_cast<const std::stop_token&>(meta);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nv::Error::Interrupted("interrupted while waiting for request r-1 to complete");
  };
  // Hands the instance's own stop token to its callbacks; create expects exactly this type in
  // meta.
  p.configure = [](schema::ResourceData& d, schema::Meta* meta) {
    *meta = d.StopToken();
    return nv::Error();
  };
  // What SIGTERM to the plug-in requests.
  std::stop_source terminated;
  // The token is given to the handlers and not to one provider, so it reaches a provider that got
  // no Stop call.
  NetrpcHandlers handlers = ProviderHandlers(std::move(p), terminated.get_token());
  MethodTable t = handlers.dispense_provider();
  auto call = [](const MethodTable& on, const std::string& method, const G& arg) {
    Reply reply;
    EXPECT_TRUE(on.at("Plugin." + method)(CallContext{arg, nullptr}, &reply).ok()) << method;
    return reply.value;
  };
  auto apply_on = [&call](const MethodTable& on, const std::string& name) {
    G empty = G::Struct({});
    G d = call(on, "Diff",
               G::Struct({{"Info", Info("test_machine")},
                          {"State", empty},
                          {"Config", MachineConfig(name, "z1")}}));
    return call(
        on, "Apply",
        G::Struct({{"Info", Info("test_machine")}, {"State", empty}, {"Diff", d.Field("Diff")}}));
  };
  auto apply = [&](const std::string& name) { return apply_on(t, name); };
  // The count runs over both providers: 1 once "web" is waiting, 2 once "db" is as well.
  auto wait_started = [&started](int n) {
    while (started < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(call(t, "Configure", Config({})).Field("Error").is_nil());

  G refused = apply("refused");
  EXPECT_NE(refused.Field("Error").Field("Message").AsString().find("quota exceeded"),
            std::string::npos)
      << refused.DebugString();
  EXPECT_EQ(errors_logged(), std::vector<std::string>{});

  // A second walk's provider, stopped by a SIGTERM rather than by its host:
  // the host shows that error itself.
  MethodTable other = handlers.dispense_provider();
  // Configured before the first provider is stopped, and expected to go on working after that.
  ASSERT_TRUE(call(other, "Configure", Config({})).Field("Error").is_nil());

  G cut;
  // Apply does not return until it is stopped, so it needs a thread of its own. The reply is
  // written there and read after the join.
  std::thread applying([&] { cut = apply("web"); });
  // Makes sure that the Stop meets a create that is under way and already has its id.
  wait_started(1);
  G stop = call(t, "Stop", G::Struct({}));
  applying.join();
  EXPECT_TRUE(stop.Field("Error").is_nil());
  EXPECT_EQ(cut.Field("State").Field("ID").AsString(), "m-web") << cut.DebugString();
  const std::string err = cut.Field("Error").Field("Message").AsString();
  EXPECT_NE(err.find("interrupted while waiting for request r-1"), std::string::npos) << err;
  // One line, named after the Id that Info gives, and ending with the very message that the reply
  // holds.
  EXPECT_EQ(errors_logged(),
            std::vector<std::string>{"[ERROR] test_machine.x: cut short by the host's stop, "
                                     "which hides this error: " +
                                     err});

  G terminated_cut;
  std::thread terminating([&] { terminated_cut = apply_on(other, "db"); });
  wait_started(2);
  terminated.request_stop();
  terminating.join();
  EXPECT_EQ(terminated_cut.Field("State").Field("ID").AsString(), "m-db");
  EXPECT_FALSE(terminated_cut.Field("Error").is_nil());
  // The one line is still that of the first provider's apply.
  EXPECT_EQ(errors_logged().size(), 1u) << "an error the host shows is not logged again";

  // Declared last and so released first, before the handlers and the sink are taken down.
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                         [](const auto& e) {
                           // The stop itself is logged too, at a lower level, so errors_logged
                           // leaves it out and the whole list is searched.
                           return e.first == nv::LogLevel::kInfo &&
                                  e.second.rfind("[INFO] the host asked the provider to stop", 0) ==
                                      0;
                         }),
            logged.end());
}

TEST_F(ProviderRpcTest, MergeDiffAppliesChangesRemovalsAndUnknowns) {
  FlatMap base = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  G diff = G::Struct(
      {{"Attributes",
        G::Map({{G::String("a"), G::Struct({{"Old", G::String("1")}, {"New", G::String("9")}})},
                {G::String("b"), G::Struct({{"NewRemoved", G::Bool(true)}})},
                {G::String("d"), G::Struct({{"NewComputed", G::Bool(true)}})}})}});
  // Key by key: a takes its new value, b is removed, c is not in the diff and stays as it was, and
  // d, whose value is not known yet, gets the marker.
  EXPECT_EQ(MergeDiff(base, diff),
            (FlatMap{{"a", "9"}, {"c", "3"}, {"d", std::string(kUnknownMarker)}}));
}

// A user moving from Terraform 0.11 to a newer host: the newer host hands the
// flat attributes to protocol 5's UpgradeResourceState; planning the same
// configuration over the result changes nothing.
TEST_F(ProviderRpcTest, StateWrittenHereUpgradesThroughProtocol5WithoutADiff) {
  Configure();
  G empty_state = G::Struct({});
  G state = Apply(empty_state, Plan(empty_state, MachineConfig("web", "z1")).Field("Diff"))
                .Field("State");
  ASSERT_FALSE(state.is_nil());

  schema::RawState raw;
  // Copies the flat attributes and nothing else. The separate ID is not lost by this, since the
  // attributes hold the id as well.
  for (const gob::MapEntry& e : state.Field("Attributes").AsMap()) {
    raw.flatmap[e.key.AsString()] = e.value.AsString();
  }
  schema::StateResult upgraded = schema::UpgradeState(resource_, raw);
  ASSERT_FALSE(schema::HasErrors(upgraded.diags));
  ASSERT_FALSE(upgraded.state.IsNull());
  // The computed values, both at the top and inside the disk, have to survive the way through flat
  // text, with the capacity a number again.
  EXPECT_EQ(upgraded.state.AsMap().at("serial"), Value::String("SN-m-1"));
  EXPECT_EQ(upgraded.state.AsMap().at("disk").AsElements()[0].AsMap().at("capacity"),
            Value::Int(20));

  // The newer host's configuration of the same machine, without timeouts
  // (they lived in the old host's Meta, which the flat map does not carry).
  Value config;
  ASSERT_TRUE(ConfigToValue(schema_, MachineConfig("web", "z1"), &config).ok());
  std::map<std::string, Value> fields = config.AsMap();
  fields.erase(std::string(schema::kTimeoutsKey));
  config = Value::Object(fields);
  Value fitted;
  // Fits the configuration to the schema before planning, now that the timeouts have been taken
  // out of it.
  ASSERT_TRUE(schema::CoerceObject(schema_, config, "", &fitted).ok());
  schema::PlanResult plan = schema::Plan(resource_, upgraded.state, fitted);
  EXPECT_FALSE(schema::HasErrors(plan.diags));
  EXPECT_TRUE(plan.requires_replace.empty());
  // The planned object must equal the upgraded one in full. The serial and the capacity are not in
  // the configuration, so the plan has to take them over from the state and not mark them as
  // unknown.
  EXPECT_EQ(plan.planned, upgraded.state) << plan.planned.DebugString() << "\n"
                                          << upgraded.state.DebugString();
}

}  // namespace
}  // namespace nv::plugin::netrpc::provider
