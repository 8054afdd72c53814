// Whole lifecycles through the engine (plan, apply, plan again, refresh,
// import, destroy) against the norvane emulator served on 127.0.0.1: what
// the host would see, without the host. The second plan after every apply
// must show no change, and an import must read back what the create made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "harness.h"
#include "http_server.h"
#include "schema/engine.h"
#include "store.h"
#include "util/log.h"

namespace nv::norvane::testing {
namespace {

using nv::emulator::kDebianIso;
using nv::emulator::kPublicNetwork;
using nv::emulator::kUbuntuTemplate;

// The emulator, the client and the raw requests below all present this same user and token.
constexpr const char* kUser = "0f8e3c4a-1111-4222-8333-944455556666";
constexpr const char* kToken = "lifecycle-token";
constexpr const char* kKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N me";

nv::emulator::EmulatorOptions Options() {
  nv::emulator::EmulatorOptions o;
  o.user_uuid = kUser;
  o.token = kToken;
  return o;
}

// Puts each diagnostic on its own line with the path of its attribute, for the text of a failed
// expectation.
std::string Diags(const schema::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags)
    out += d.summary + " " + d.detail + " @" + schema::PathString(d.path) + "\n";
  return out;
}

// Gives each test its own emulator, HTTP server and client, so no object outlives the test that
// made it. The helpers call the engine directly, in the order the host would, and check the
// diagnostics of nearly every step themselves.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() : emulator_(Options()), http_(emulator_) {
    nv::SetLogSink([](std::string_view) {});
    nv::Error err = http_.Start(nv::emulator::ServerOptions{});
    // ASSERT cannot be used in a constructor, so a failed start is only recorded here and the test
    // body still runs.
    EXPECT_TRUE(err.ok()) << err.message();
    nvclient::Config cfg;
    cfg.api_url = http_.url();
    cfg.user_uuid = kUser;
    cfg.api_token = kToken;
    // Only the poll interval is shortened; the deadlines keep the client's defaults.
    cfg.timings.poll_interval = std::chrono::milliseconds(1);
    // A client of its own, so that its idle connections close with it and
    // the server need not wait them out when it stops.
    cfg.http_client = std::make_shared<nvclient::HttpClient>();
    meta_ = ClientPtr(nvclient::NewClient(std::move(cfg)));
  }
  ~LifecycleTest() override {
    // The client goes before the server stops, because its idle connections close only when it is
    // released.
    meta_.reset();
    emulator_.Shutdown();
    http_.Stop();
    nv::SetLogSink(nullptr);
  }

  const schema::Resource& R(const std::string& type) const { return provider_.resources.at(type); }

  // Plans `config` over `prior` and applies it; the new state.
  Value Apply(const std::string& type, const Value& prior, const Value& config) {
    schema::PlanResult plan = schema::Plan(R(type), prior, config);
    EXPECT_FALSE(schema::HasErrors(plan.diags)) << Diags(plan.diags);
    // The planned value, not the raw configuration, is what gets applied, so a fault in planning
    // shows up in the state as well. The expectations here do not end the test, as ASSERT needs a
    // void function; callers check the id before they build on the result.
    schema::StateResult applied = schema::Apply(R(type), prior, plan.planned, meta_);
    EXPECT_FALSE(schema::HasErrors(applied.diags)) << Diags(applied.diags);
    return applied.state;
  }

  // The host's second plan: the same configuration over the fresh state
  // (refreshed first, as the host does) must change nothing.
  void ExpectConverged(const std::string& type, const Value& state, const Value& config) {
    schema::StateResult refreshed = schema::Read(R(type), state, meta_);
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(schema::HasErrors(refreshed.diags)) << Diags(refreshed.diags);
    // Compared before planning, so that a read which loses or alters a value is told apart from a
    // plan that does.
    EXPECT_EQ(refreshed.state, state)
        << "refresh changed the state\n  before: " << state.DebugString()
        << "\n  after:  " << refreshed.state.DebugString();
    schema::PlanResult plan = schema::Plan(R(type), refreshed.state, config);
    EXPECT_FALSE(schema::HasErrors(plan.diags)) << Diags(plan.diags);
    EXPECT_TRUE(plan.requires_replace.empty());
    // Equality with the whole state is stricter than having nothing to replace: an in-place update
    // would leave requires_replace empty and still differ here.
    EXPECT_EQ(plan.planned, refreshed.state)
        << "second plan is not empty\n  state:   " << state.DebugString()
        << "\n  planned: " << plan.planned.DebugString();
  }

  // Imports `id` and reads it, as `terraform import` does.
  Value Import(const std::string& type, const std::string& id) {
    // Import is given no client, so it cannot ask the API anything; the Read that follows fills in
    // the attributes from the id.
    schema::StateResult imported = schema::Import(R(type), type, id);
    EXPECT_FALSE(schema::HasErrors(imported.diags)) << Diags(imported.diags);
    schema::StateResult read = schema::Read(R(type), imported.state, meta_);
    EXPECT_FALSE(schema::HasErrors(read.diags)) << Diags(read.diags);
    return read.state;
  }

  // A null planned value makes the apply a delete. The old state is then read once more: the
  // object must be gone from the API, and the read must report that as a null state.
  void Destroy(const std::string& type, const Value& state) {
    schema::StateResult gone = schema::Apply(R(type), state, Value::Null(), meta_);
    EXPECT_FALSE(schema::HasErrors(gone.diags)) << Diags(gone.diags);
    EXPECT_TRUE(gone.state.IsNull());
    schema::StateResult after = schema::Read(R(type), state, meta_);
    EXPECT_TRUE(after.state.IsNull()) << "still there after destroy";
  }

  // An absent id gives an empty string, so tests can check for a failed create with one ASSERT.
  static std::string Id(const Value& state) {
    return state.AsMap().count("id") ? state.AsMap().at("id").AsString() : "";
  }
  // `state` without the attributes an import cannot know.
  static Value Without(const Value& state, std::initializer_list<const char*> keys) {
    // A copy, so the caller's state keeps its attributes; erasing a key that is absent does
    // nothing.
    auto m = state.AsMap();
    for (const char* k : keys) m.erase(k);
    return Value::Object(m);
  }

  // The order of these members matters: http_ is built on emulator_, so emulator_ must be
  // constructed before it and destroyed after it.
  nv::emulator::Emulator emulator_;
  nv::emulator::HttpServer http_;
  schema::Provider provider_ = Provider();
  schema::Meta meta_;
};

TEST_F(LifecycleTest, SshkeyCreateUpdateImportDestroy) {
  Value config = Obj({{"name", S("me")}, {"sshkey", S(kKey)}, {"labels", Strings({"a", "b"})}});
  Value state = Apply("norvane_sshkey", Value::Null(), config);
  ASSERT_FALSE(Id(state).empty());
  ExpectConverged("norvane_sshkey", state, config);

  // Changes the name and leaves the labels out at once, so the update must also settle on a state
  // without configured labels.
  Value relabeled = Obj({{"name", S("me2")}, {"sshkey", S(kKey)}});
  Value updated = Apply("norvane_sshkey", state, relabeled);
  // The same id shows that the object was updated in place and not replaced.
  EXPECT_EQ(Id(updated), Id(state));
  EXPECT_EQ(updated.AsMap().at("name").AsString(), "me2");
  ExpectConverged("norvane_sshkey", updated, relabeled);

  // Nothing is left out of this comparison: an import must restore every attribute of the key,
  // unlike the storage and address imports below.
  EXPECT_EQ(Import("norvane_sshkey", Id(updated)), updated);
  Destroy("norvane_sshkey", updated);
}

TEST_F(LifecycleTest, StorageFromTemplateAndEmpty) {
  Value boot_config = Obj({{"name", S("boot")},
                           {"capacity", I(10)},
                           {"template", Value::List({Obj({{"template_uuid", S(kUbuntuTemplate)},
                                                          {"password", S("s3cret-pass")},
                                                          {"hostname", S("web")}})})}});
  Value boot = Apply("norvane_storage", Value::Null(), boot_config);
  ASSERT_FALSE(Id(boot).empty());
  // The configuration does not set storage_type, so this value was filled in during the create,
  // and the convergence check then proves that it does not come back as a change.
  EXPECT_EQ(boot.AsMap().at("storage_type").AsString(), "vol_base");
  ExpectConverged("norvane_storage", boot, boot_config);
  // An imported storage has no template block.
  EXPECT_EQ(Without(Import("norvane_storage", Id(boot)), {"template"}),
            Without(boot, {"template"}));

  Value data_config =
      Obj({{"name", S("data")}, {"capacity", I(20)}, {"storage_type", S("vol_fast")}});
  Value data = Apply("norvane_storage", Value::Null(), data_config);
  ExpectConverged("norvane_storage", data, data_config);

  // A larger capacity grows the storage in place; a smaller one replaces it.
  Value bigger = Obj({{"name", S("data")}, {"capacity", I(30)}, {"storage_type", S("vol_fast")}});
  // Both plans start from the applied capacity of 20: 30 must be an update and 10 a replacement.
  // Neither is applied, so `data` still describes the real storage when it is destroyed below.
  schema::PlanResult grow = schema::Plan(R("norvane_storage"), data, bigger);
  EXPECT_TRUE(grow.requires_replace.empty());
  EXPECT_EQ(grow.planned.AsMap().at("capacity").AsInt(), 30);
  Value smaller = Obj({{"name", S("data")}, {"capacity", I(10)}, {"storage_type", S("vol_fast")}});
  schema::PlanResult shrink = schema::Plan(R("norvane_storage"), data, smaller);
  // ASSERT, because the next line reads element 0. Exactly one path means that capacity alone
  // forces the replacement, not the unchanged name or type.
  ASSERT_EQ(shrink.requires_replace.size(), 1u);
  EXPECT_EQ(schema::PathString(shrink.requires_replace[0]), "capacity");

  Destroy("norvane_storage", boot);
  Destroy("norvane_storage", data);
}

TEST_F(LifecycleTest, NetworkAndAddresses) {
  // The three types accept the same name and labels, so one body covers them; the trace names the
  // type in a failure.
  for (const char* type : {"norvane_network", "norvane_ipv4", "norvane_ipv6"}) {
    SCOPED_TRACE(type);
    Value config = Obj({{"name", S("front")}, {"labels", Strings({"x"})}});
    Value state = Apply(type, Value::Null(), config);
    ASSERT_FALSE(Id(state).empty());
    ExpectConverged(type, state, config);

    Value unlabeled = Obj({{"name", S("front")}});
    Value updated = Apply(type, state, unlabeled);
    // Leaving labels out must clear them, giving an empty set and not the old "x".
    EXPECT_TRUE(updated.AsMap().at("labels").AsElements().empty());
    ExpectConverged(type, updated, unlabeled);

    // The address read does not fill the name: an import leaves it empty.
    EXPECT_EQ(Without(Import(type, Id(updated)), {"name"}), Without(updated, {"name"}));
    Destroy(type, updated);
  }
}

// The host runs callbacks of different resources at once over one client
// (-parallelism); each lifecycle must come out as it would alone.
TEST_F(LifecycleTest, ConcurrentLifecyclesShareOneClient) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each one writes only its own element, so the vector never
  // reallocates and needs no lock.
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run. Even
    // numbers make a network and odd ones an address, so four lifecycles of each type overlap.
    threads.emplace_back([this, i, &ids] {
      const std::string type = i % 2 == 0 ? "norvane_network" : "norvane_ipv4";
      Value config = Obj({{"name", S("n" + std::to_string(i))}, {"labels", Strings({"t"})}});
      Value state = Apply(type, Value::Null(), config);
      ids[i] = Id(state);
      ExpectConverged(type, state, config);
      Destroy(type, state);
    });
  }
  // The ids may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_FALSE(ids[i].empty()) << i;
}

// Adds the objects a server can refer to: two storages, a network and three addresses. They are
// made through the provider like any other object and are not destroyed by the tests, since the
// emulator goes away with the fixture.
class ServerLifecycleTest : public LifecycleTest {
 protected:
  // The base constructor has already started the server and made the client, so Apply works here.
  ServerLifecycleTest() {
    boot_ =
        Id(Apply("norvane_storage", Value::Null(),
                 Obj({{"name", S("boot")},
                      {"capacity", I(10)},
                      {"template", Value::List({Obj({{"template_uuid", S(kUbuntuTemplate)}})})}})));
    data_ = Id(
        Apply("norvane_storage", Value::Null(), Obj({{"name", S("data")}, {"capacity", I(20)}})));
    net_ = Id(Apply("norvane_network", Value::Null(), Obj({{"name", S("lan")}})));
    v4a_ = Id(Apply("norvane_ipv4", Value::Null(), Obj({})));
    v4b_ = Id(Apply("norvane_ipv4", Value::Null(), Obj({})));
    v6_ = Id(Apply("norvane_ipv6", Value::Null(), Obj({})));
  }

  // Starts from a small running server and lets `extra` override or add attributes: {"cores", 1}
  // gives 1 core while memory stays 4 and power stays true. An attribute that is in neither is
  // absent from the configuration.
  Value Config(std::map<std::string, Value> extra) const {
    std::map<std::string, Value> attrs = {
        {"name", S("web")}, {"cores", I(2)}, {"memory", I(4)}, {"power", B(true)}};
    for (auto& [k, v] : extra) attrs[k] = v;
    return Obj(attrs);
  }

  // The server as the emulator holds it, raw.
  nlohmann::json Raw(const std::string& uuid) {
    // Asks the emulator directly, past the provider and the HTTP server, so a test can see what
    // the state leaves out, such as the public network.
    nv::emulator::HttpRequest r;
    r.method = "GET";
    r.path = "/objects/servers/" + uuid;
    r.user_id = kUser;
    r.token = kToken;
    return nlohmann::json::parse(emulator_.Handle(r).body)["server"];
  }

  std::string boot_, data_, net_, v4a_, v4b_, v6_;
};

TEST_F(ServerLifecycleTest, FullServerConvergesAndImports) {
  // The blocks are sets, so the order in which the API lists the relations must not show up as a
  // change.
  Value config = Config({{"storage", Value::Set({Block(boot_, true), Block(data_, false)})},
                         {"network", Value::Set({Block(net_, false)})},
                         {"ipv4", S(v4a_)},
                         {"ipv6", S(v6_)},
                         {"isoimage", S(kDebianIso)},
                         {"labels", Strings({"web"})}});
  Value state = Apply("norvane_server", Value::Null(), config);
  ASSERT_FALSE(Id(state).empty());
  EXPECT_TRUE(state.AsMap().at("power").AsBool());
  EXPECT_EQ(state.AsMap().at("storage").AsElements().size(), 2u);
  EXPECT_EQ(state.AsMap().at("network").AsElements().size(),
            1u);  // the public network has no block
  ExpectConverged("norvane_server", state, config);

  nlohmann::json raw = Raw(Id(state));
  // The configuration names only the private network; the server must have been put on the public
  // one because it has addresses.
  bool has_public = false;
  for (const auto& n : raw["relations"]["networks"])
    has_public |= n.value("object_uuid", "") == kPublicNetwork;
  EXPECT_TRUE(has_public);

  EXPECT_EQ(Import("norvane_server", Id(state)), state);
  // The server is still powered on here, so this also covers a delete that has to switch it off
  // first.
  Destroy("norvane_server", state);
}

// Walks one server through a chain of updates, each checked for convergence and for its place on
// the public network.
TEST_F(ServerLifecycleTest, UpdatesConverge) {
  Value config = Config({{"storage", Value::Set({Block(boot_, true)})}, {"ipv4", S(v4a_)}});
  Value state = Apply("norvane_server", Value::Null(), config);
  ASSERT_FALSE(Id(state).empty());
  ExpectConverged("norvane_server", state, config);

  // Each step is the whole configuration. `public_net`: whether the server
  // must be on the public network afterwards; it is while an address is
  // attached (a swap detaches the old address before attaching the new one
  // and must not lose it), and is not once the last address is gone.
  struct Step {
    const char* name;
    std::map<std::string, Value> attrs;
    bool public_net;
  };
  const Value boot_only = Value::Set({Block(boot_, true)});
  const Value both = Value::Set({Block(boot_, true), Block(data_, false)});
  // Both storages stay attached and only the flags trade places, so the update must move the boot
  // device without losing either storage.
  const Value moved = Value::Set({Block(boot_, false), Block(data_, true)});
  // The order matters, since each step starts from the state the one before it left, and whatever
  // a step omits is removed. "network added" therefore also detaches the ISO image of the step
  // before, and "storage added" detaches that network again.
  const std::vector<Step> steps = {
      {"fewer cores", {{"cores", I(1)}, {"storage", boot_only}, {"ipv4", S(v4a_)}}, true},
      {"more memory",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", boot_only}, {"ipv4", S(v4a_)}},
       true},
      {"ipv4 swapped",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", boot_only}, {"ipv4", S(v4b_)}},
       true},
      {"ipv6 added",
       {{"cores", I(1)},
        {"memory", I(8)},
        {"storage", boot_only},
        {"ipv4", S(v4b_)},
        {"ipv6", S(v6_)}},
       true},
      {"ipv4 removed, ipv6 kept",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", boot_only}, {"ipv6", S(v6_)}},
       true},
      {"addresses removed", {{"cores", I(1)}, {"memory", I(8)}, {"storage", boot_only}}, false},
      {"iso attached",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", boot_only}, {"isoimage", S(kDebianIso)}},
       false},
      {"network added",
       {{"cores", I(1)},
        {"memory", I(8)},
        {"storage", boot_only},
        {"network", Value::Set({Block(net_, false)})}},
       false},
      {"storage added", {{"cores", I(1)}, {"memory", I(8)}, {"storage", both}}, false},
      {"boot flag moved", {{"cores", I(1)}, {"memory", I(8)}, {"storage", moved}}, false},
      {"labels only",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", moved}, {"labels", Strings({"l"})}},
       false},
      {"powered off",
       {{"cores", I(1)}, {"memory", I(8)}, {"storage", moved}, {"power", B(false)}},
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Value next = Config(step.attrs);
    Value updated = Apply("norvane_server", state, next);
    // A changed id would mean the server was replaced. ASSERT ends the test here, since the later
    // steps build on this server.
    ASSERT_EQ(Id(updated), Id(state));
    ExpectConverged("norvane_server", updated, next);
    const nlohmann::json raw = Raw(Id(updated));
    bool on_public = false;
    for (const auto& n : raw["relations"]["networks"])
      on_public |= n.value("object_uuid", "") == kPublicNetwork;
    // Looked up in the raw record, because the state has no block for the public network and could
    // not show a mistake here.
    EXPECT_EQ(on_public, step.public_net) << raw["relations"].dump();
    // Makes this result the prior state of the next step; without it every step would be planned
    // against the first server.
    state = updated;
  }
  // The last step switched the power off. Convergence shows only that the provider agrees with
  // itself, so the emulator's own record is checked as well.
  EXPECT_FALSE(Raw(Id(state))["power"].get<bool>());
  Destroy("norvane_server", state);
}

// Deletes the server behind the provider's back, then checks that both a refresh and a destroy
// accept that it is gone.
TEST_F(ServerLifecycleTest, DeletedOutsideIsDroppedOnRefresh) {
  Value state = Apply("norvane_server", Value::Null(), Config({}));
  ASSERT_FALSE(Id(state).empty());
  nv::emulator::HttpRequest r;
  r.method = "DELETE";
  r.path = "/objects/servers/" + Id(state);
  r.user_id = kUser;
  r.token = kToken;
  // A running server cannot be deleted; power it off first.
  nv::emulator::HttpRequest off = r;
  // Copied from the delete request to reuse its credentials and server path, to which "/power" is
  // then added.
  off.method = "PATCH";
  off.path += "/power";
  off.body = R"({"power":false})";
  emulator_.Handle(off);
  // The answer to the power-off is not checked on its own: had it failed, this delete would be
  // refused and end the test.
  ASSERT_LT(emulator_.Handle(r).status, 300);
  schema::StateResult refreshed = schema::Read(R("norvane_server"), state, meta_);
  EXPECT_FALSE(schema::HasErrors(refreshed.diags));
  // A missing object must give a null state without an error, so that the host can plan to create
  // it again instead of stopping.
  EXPECT_TRUE(refreshed.state.IsNull());
  // And destroying what is already gone succeeds.
  schema::StateResult gone = schema::Apply(R("norvane_server"), state, Value::Null(), meta_);
  // The destroy was given the old `state`, not the refreshed one, as a host that skipped the
  // refresh would do; the delete must therefore take a missing server as success.
  EXPECT_FALSE(schema::HasErrors(gone.diags)) << Diags(gone.diags);
}

}  // namespace
}  // namespace nv::norvane::testing
