// The protocol-5 service called directly, with a toy provider whose keys live
// in memory: the schema, configuration, and the life of one resource
// (create, plan again empty, update, import, read gone, delete).
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "schema/attribute_builder.h"
#include "schema/effective_schema.h"
#include "schema/resource_data.h"

namespace {

namespace pb = ::tfplugin5;
using nv::schema::Attribute;
using nv::schema::AttributeBuilder;
using nv::schema::Int;
using nv::schema::SetOf;
using nv::schema::String;
using nv::schema::Type;
using nv::schema::Value;

// Backing store for the toy provider. Configure makes one and hands it on as the meta value, so
// the resource callbacks of one configured provider share it through a shared_ptr. Code that
// touches its members must hold mu.
struct Store {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::vector<std::string>>>
      keys;  // id -> (name, labels)
  // Only ever incremented, so an id is not reused after its key is erased. The first created key
  // is "key-1", which the tests rely on.
  int next = 1;
  std::vector<std::string> calls;
};

// Copies a stored key into the resource data. It is the read callback and also the last step of
// create and update, so all three report state the same way. It takes the mutex itself, and
// std::mutex is not recursive, so callers must have released the lock first.
nv::Error ReadKey(nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
  // any_cast needs the exact stored type: configure must store a std::shared_ptr<Store>, or this
  // throws std::bad_any_cast.
  auto store = std::any_cast<std::shared_ptr<Store>>(meta);
  std::lock_guard<std::mutex> lock(store->mu);
  store->calls.push_back("read");
  auto it = store->keys.find(d.Id());
  if (it == store->keys.end()) {
    // An empty id without an error is how a vanished object is reported. The life test expects it
    // to come out as a null state with no diagnostics.
    d.SetId("");
    return {};
  }
  (void)d.Set("name", Value::String(it->second.first));
  // Built as a list although the attribute is declared as a set. The life test later compares the
  // decoded attribute with Value::Set.
  std::vector<Value> labels;
  for (const auto& l : it->second.second) labels.push_back(Value::String(l));
  (void)d.Set("labels", Value::List(labels));
  (void)d.Set("status", Value::String("active"));
  return {};
}

// Builds a fresh provider on each call. Tests call it again just to get a schema. No Store exists
// until configure runs, so these copies share no keys.
nv::schema::Provider Toy() {
  nv::schema::Provider p;
  Attribute token = String().Required().Sensitive().Description("API token.");
  // The fallback is nullopt, so while the variable is unset a null token has no value to fall back
  // on. PrepareProviderConfigNamesTheMissingAttribute depends on that.
  token.default_func = nv::schema::EnvDefaultFunc("NV_TOY_TOKEN_NEVER_SET", std::nullopt);
  p.schema["token"] = token;
  // Rejects only the token "bad", and returns before *meta is assigned, so a failed configuration
  // leaves no store behind.
  p.configure = [](nv::schema::ResourceData& d, nv::schema::Meta* meta) {
    if (d.GetString("token") == "bad")
      return nv::Error::Failure("[Error] statuscode 401 returned: no");
    *meta = std::make_shared<Store>();
    return nv::Error();
  };

  nv::schema::Resource key;
  key.schema["name"] = String().Required();
  key.schema["status"] = String().Computed();
  Attribute labels = SetOf(Type::kString).Optional();
  key.schema["labels"] = labels;
  // Element type of the disk set. Terraform's schema reports it as a nested block rather than as
  // an attribute, which is why the schema test looks for it under block_types.
  auto block = std::make_shared<nv::schema::Block>();
  block->attributes["uuid"] = String().Required();
  block->attributes["size"] = Int().Computed();
  Attribute disks = AttributeBuilder(Type::kSet).Optional();
  disks.elem_block = block;
  disks.max_items = 3;
  key.schema["disk"] = disks;
  // Delete is the only operation given a timeout, so the timeouts block in the reported schema has
  // exactly one attribute, "delete".
  key.timeouts[nv::schema::Operation::kDelete] = std::chrono::minutes(3);
  key.importable = true;
  // Stores the key under a new id, then fills in the state through ReadKey. The inner braces end
  // the lock before that call; without them the same thread would lock the mutex twice.
  key.create = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    auto store = std::any_cast<std::shared_ptr<Store>>(meta);
    {
      std::lock_guard<std::mutex> lock(store->mu);
      const std::string id = "key-" + std::to_string(store->next++);
      store->keys[id] = {d.GetString("name"), d.GetStrings("labels")};
      store->calls.push_back("create");
      // Must come before ReadKey, which looks the key up by d.Id() and would clear the id if it
      // found nothing.
      d.SetId(id);
    }
    return ReadKey(d, meta);
  };
  key.read = ReadKey;
  // Replaces the whole (name, labels) pair instead of merging, so labels dropped from the
  // configuration disappear: an empty set stores an empty vector. The lock is scoped as in create.
  key.update = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    auto store = std::any_cast<std::shared_ptr<Store>>(meta);
    {
      std::lock_guard<std::mutex> lock(store->mu);
      store->keys[d.Id()] = {d.GetString("name"), d.GetStrings("labels")};
      store->calls.push_back("update");
    }
    return ReadKey(d, meta);
  };
  // Erasing an id that is not in the map does nothing, so deleting an absent key still succeeds.
  // The callback leaves the id in place; the life test expects a null state after the delete.
  key.del = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    auto store = std::any_cast<std::shared_ptr<Store>>(meta);
    std::lock_guard<std::mutex> lock(store->mu);
    store->keys.erase(d.Id());
    store->calls.push_back("delete");
    return nv::Error();
  };
  p.resources["toy_key"] = key;

  nv::schema::Resource lookup;
  lookup.schema["resource_id"] = String().Required();
  // Ignores the meta and echoes its argument as the id, so "u-1" in gives id "u-1" out.
  lookup.read = [](nv::schema::ResourceData& d, const nv::schema::Meta&) {
    d.SetId(d.GetString("resource_id"));
    return nv::Error();
  };
  p.data_sources["toy_lookup"] = lookup;
  return p;
}

// Calls the service methods directly, with no server or channel. Googletest builds a new fixture
// for each test, so each starts with an unconfigured service, and ids start again at "key-1" after
// Configure.
class ServiceTest : public ::testing::Test {
 protected:
  // The service receives the Toy function itself, while key_schema_ comes from a separate Toy()
  // call. Both describe the same resource, so values encoded here match what the service decodes.
  // The effective schema also holds id and timeouts, which Toy does not declare.
  ServiceTest() : service_(nv::plugin::tfplugin5::NewProviderServiceForTest(Toy)) {
    key_schema_ = nv::schema::EffectiveSchema(Toy().resources.at("toy_key"));
  }

  // Encodes a value against the given schema. EXPECT is used because ASSERT macros return void and
  // cannot appear in a function that returns a value.
  pb::DynamicValue Dv(const Value& v, const nv::schema::SchemaMap& s) {
    pb::DynamicValue dv;
    std::string bytes;
    EXPECT_TRUE(nv::plugin::tfplugin5::EncodeMsgpack(s, v, &bytes).ok());
    dv.set_msgpack(bytes);
    return dv;
  }
  // Decodes with the toy_key schema only. A data source state has to be decoded with its own
  // schema, as ReadDataSourceAndUpgrade does.
  Value Back(const pb::DynamicValue& dv) {
    Value v;
    EXPECT_TRUE(nv::plugin::tfplugin5::DecodeMsgpack(key_schema_, dv.msgpack(), &v).ok());
    return v;
  }
  // Leaves out id, status and timeouts, as a user's configuration would. disk is given as an empty
  // set, the form an absent block takes here.
  Value KeyConfig(const std::string& name, std::vector<Value> labels) {
    return Value::Object({{"name", Value::String(name)},
                          {"labels", Value::Set(std::move(labels))},
                          {"disk", Value::Set({})}});
  }

  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void Configure(const std::string& token) {
    pb::Configure::Request req;
    *req.mutable_config() = Dv(Value::Object({{"token", Value::String(token)}}), Toy().schema);
    pb::Configure::Response resp;
    ASSERT_TRUE(service_->Configure(&ctx_, &req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0);
  }

  // Sends the configuration itself as the proposed state, with no computed values merged in from
  // the prior state. When a plan keeps "key-1" and "active", the service has therefore taken them
  // from prior. A null prior means create.
  pb::PlanResourceChange::Response Plan(const Value& prior, const Value& config) {
    pb::PlanResourceChange::Request req;
    req.set_type_name("toy_key");
    *req.mutable_prior_state() = Dv(prior, key_schema_);
    *req.mutable_config() = Dv(config, key_schema_);
    *req.mutable_proposed_new_state() = req.config();
    pb::PlanResourceChange::Response resp;
    EXPECT_TRUE(service_->PlanResourceChange(&ctx_, &req, &resp).ok());
    EXPECT_TRUE(resp.legacy_type_system());
    return resp;
  }

  // Planned state is passed on undecoded, so the unknown markers from Plan reach the service
  // unchanged. A null prior asks for a create and a null planned state for a delete.
  pb::ApplyResourceChange::Response Apply(const Value& prior, const pb::DynamicValue& planned) {
    pb::ApplyResourceChange::Request req;
    req.set_type_name("toy_key");
    *req.mutable_prior_state() = Dv(prior, key_schema_);
    *req.mutable_planned_state() = planned;
    pb::ApplyResourceChange::Response resp;
    EXPECT_TRUE(service_->ApplyResourceChange(&ctx_, &req, &resp).ok());
    EXPECT_TRUE(resp.legacy_type_system());
    return resp;
  }

  // Leaves the diagnostics to the caller, since ConfigureFailureIsADiagnostic expects some while
  // the other callers expect none.
  pb::ReadResource::Response Read(const Value& state) {
    pb::ReadResource::Request req;
    req.set_type_name("toy_key");
    *req.mutable_current_state() = Dv(state, key_schema_);
    pb::ReadResource::Response resp;
    EXPECT_TRUE(service_->ReadResource(&ctx_, &req, &resp).ok());
    return resp;
  }

  grpc::ServerContext ctx_;
  std::unique_ptr<pb::Provider::Service> service_;
  nv::schema::SchemaMap key_schema_;
};

TEST_F(ServiceTest, SchemaDescribesTypesBlocksAndFlags) {
  pb::GetProviderSchema::Request req;
  pb::GetProviderSchema::Response resp;
  ASSERT_TRUE(service_->GetSchema(&ctx_, &req, &resp).ok());
  // Index 0 is enough because token is the provider's only attribute.
  const auto& token = resp.provider().block().attributes(0);
  EXPECT_EQ(token.name(), "token");
  EXPECT_FALSE(token.required());  // required with an environment default
  EXPECT_TRUE(token.optional());
  EXPECT_TRUE(token.sensitive());
  EXPECT_EQ(token.description(), "API token.");
  const auto& key = resp.resource_schemas().at("toy_key").block();
  std::map<std::string, pb::Schema::Attribute> attrs;
  // Indexed by name so that the checks below do not depend on the order in which attributes are
  // sent.
  for (const auto& a : key.attributes()) attrs[a.name()] = a;
  // Types travel as JSON, so a plain string type is the quoted text "string" and a set is a
  // two-element array.
  EXPECT_EQ(attrs.at("labels").type(), R"(["set","string"])");
  EXPECT_EQ(attrs.at("name").type(), R"("string")");
  EXPECT_TRUE(attrs.at("name").required());
  EXPECT_TRUE(attrs.at("status").computed());
  EXPECT_FALSE(attrs.at("status").optional());
  EXPECT_TRUE(attrs.at("id").optional() && attrs.at("id").computed());
  std::map<std::string, pb::Schema::NestedBlock> blocks;
  for (const auto& b : key.block_types()) blocks[b.type_name()] = b;
  ASSERT_EQ(blocks.count("disk"), 1u);
  EXPECT_EQ(blocks.at("disk").nesting(), pb::Schema::NestedBlock::SET);
  EXPECT_EQ(blocks.at("disk").max_items(), 3);
  ASSERT_EQ(blocks.count("timeouts"), 1u);
  EXPECT_EQ(blocks.at("timeouts").nesting(), pb::Schema::NestedBlock::SINGLE);
  ASSERT_EQ(blocks.at("timeouts").block().attributes_size(), 1);
  EXPECT_EQ(blocks.at("timeouts").block().attributes(0).name(), "delete");
  EXPECT_TRUE(blocks.at("timeouts").block().attributes(0).optional());
  EXPECT_EQ(resp.data_source_schemas().count("toy_lookup"), 1u);
}

TEST_F(ServiceTest, PrepareProviderConfigNamesTheMissingAttribute) {
  pb::PrepareProviderConfig::Request req;
  *req.mutable_config() = Dv(Value::Object({{"token", Value::Null()}}), Toy().schema);
  pb::PrepareProviderConfig::Response resp;
  ASSERT_TRUE(service_->PrepareProviderConfig(&ctx_, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), pb::Diagnostic::ERROR);
  EXPECT_EQ(resp.diagnostics(0).summary(), "\"token\": required field is not set");
  ASSERT_EQ(resp.diagnostics(0).attribute().steps_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).attribute().steps(0).attribute_name(), "token");
  // The configuration comes back byte for byte, even when validation has failed.
  EXPECT_EQ(resp.prepared_config().msgpack(), req.config().msgpack());
}

TEST_F(ServiceTest, ConfigureFailureIsADiagnostic) {
  pb::Configure::Request req;
  *req.mutable_config() = Dv(Value::Object({{"token", Value::String("bad")}}), Toy().schema);
  pb::Configure::Response resp;
  // The RPC itself succeeds; the provider's failure travels in the response's diagnostics.
  ASSERT_TRUE(service_->Configure(&ctx_, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "[Error] statuscode 401 returned: no");
  // Still unconfigured: resource calls are refused with a clear error.
  EXPECT_GT(Read(Value::Object({{"id", Value::String("x")}})).diagnostics_size(), 0);
}

TEST_F(ServiceTest, ValidationCarriesPaths) {
  pb::ValidateResourceTypeConfig::Request req;
  req.set_type_name("toy_key");
  // Holds two mistakes: the required name is null, and "soon" is not a duration. The checks below
  // expect them in that order, the second with a two-step path, timeouts then delete.
  Value cfg = Value::Object({{"name", Value::Null()},
                             {"disk", Value::Set({})},
                             {"timeouts", Value::Object({{"delete", Value::String("soon")}})}});
  *req.mutable_config() = Dv(cfg, key_schema_);
  pb::ValidateResourceTypeConfig::Response resp;
  ASSERT_TRUE(service_->ValidateResourceTypeConfig(&ctx_, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 2);
  EXPECT_EQ(resp.diagnostics(0).attribute().steps(0).attribute_name(), "name");
  EXPECT_EQ(resp.diagnostics(1).attribute().steps(0).attribute_name(), "timeouts");
  EXPECT_EQ(resp.diagnostics(1).attribute().steps(1).attribute_name(), "delete");

  req.set_type_name("toy_nothing");
  // A fresh response, so the count below covers the unknown type alone and not the two diagnostics
  // above.
  pb::ValidateResourceTypeConfig::Response unknown;
  ASSERT_TRUE(service_->ValidateResourceTypeConfig(&ctx_, &req, &unknown).ok());
  EXPECT_EQ(unknown.diagnostics_size(), 1);
}

// Each step feeds its resulting state into the next as the prior state, so the order of the steps
// matters.
TEST_F(ServiceTest, LifeOfOneResource) {
  Configure("t");
  const Value config = KeyConfig("k", {Value::String("b"), Value::String("a")});

  // create
  auto plan = Plan(Value::Null(), config);
  ASSERT_EQ(plan.diagnostics_size(), 0);
  // Nothing can supply id or status before the create, so the plan has to mark them unknown rather
  // than null.
  EXPECT_TRUE(Back(plan.planned_state()).AsMap().at("id").IsUnknown());
  EXPECT_TRUE(Back(plan.planned_state()).AsMap().at("status").IsUnknown());
  auto created = Apply(Value::Null(), plan.planned_state());
  ASSERT_EQ(created.diagnostics_size(), 0);
  const Value state = Back(created.new_state());
  EXPECT_EQ(state.AsMap().at("id"), Value::String("key-1"));
  EXPECT_EQ(state.AsMap().at("status"), Value::String("active"));
  // Apply must resolve every unknown that the plan left.
  EXPECT_TRUE(state.IsWhollyKnown());

  // plan again: no change
  auto again = Plan(state, config);
  // Compares the whole state, so a spurious difference in any attribute, such as null against an
  // empty set, fails here.
  EXPECT_EQ(Back(again.planned_state()), state);
  EXPECT_EQ(again.requires_replace_size(), 0);

  // update in place: labels removed
  const Value changed = KeyConfig("k2", {});
  auto upd_plan = Plan(state, changed);
  EXPECT_EQ(upd_plan.requires_replace_size(), 0);
  auto updated = Apply(state, upd_plan.planned_state());
  ASSERT_EQ(updated.diagnostics_size(), 0);
  const Value after = Back(updated.new_state());
  EXPECT_EQ(after.AsMap().at("name"), Value::String("k2"));
  EXPECT_EQ(after.AsMap().at("labels"), Value::Set({}));
  // Planning the same configuration after the update must also settle, this time with no labels.
  EXPECT_EQ(Back(Plan(after, changed).planned_state()), after);

  // import the same key and read it: the same state as created/updated
  pb::ImportResourceState::Request ireq;
  ireq.set_type_name("toy_key");
  ireq.set_id("key-1");
  pb::ImportResourceState::Response iresp;
  ASSERT_TRUE(service_->ImportResourceState(&ctx_, &ireq, &iresp).ok());
  ASSERT_EQ(iresp.imported_resources_size(), 1);
  EXPECT_EQ(iresp.imported_resources(0).type_name(), "toy_key");
  // The imported state is passed through Read before it is compared, since ReadKey is what fills
  // in name, labels and status.
  const Value imported = Back(iresp.imported_resources(0).state());
  auto refreshed = Read(imported);
  ASSERT_EQ(refreshed.diagnostics_size(), 0);
  EXPECT_EQ(Back(refreshed.new_state()), after);

  // delete
  auto deleted = Apply(after, Dv(Value::Null(), key_schema_));
  ASSERT_EQ(deleted.diagnostics_size(), 0);
  EXPECT_TRUE(Back(deleted.new_state()).IsNull());

  // read after the object went away: gone
  auto gone = Read(after);
  ASSERT_EQ(gone.diagnostics_size(), 0);
  EXPECT_TRUE(Back(gone.new_state()).IsNull());
}

// A state that Terraform 0.11 wrote keeps its timeouts in the instance's
// Meta, which terraform 1.x moves into the private data: a read puts them
// back into the state. The state's own timeouts win, and private data of
// any other shape changes nothing.
TEST_F(ServiceTest, ReadRestoresTimeoutsThatAMovedStateKeepsInPrivate) {
  Configure("t");
  const Value config = KeyConfig("k", {});
  auto created = Apply(Value::Null(), Plan(Value::Null(), config).planned_state());
  ASSERT_EQ(created.diagnostics_size(), 0);
  const Value state = Back(created.new_state());
  // Establishes the starting point: with timeouts already in the state, the restore below would
  // prove nothing.
  ASSERT_TRUE(state.AsMap().at("timeouts").IsNull());
  // Reads with the given private data. Whatever its shape, it must come back unchanged and raise
  // no diagnostics.
  auto read = [&](const Value& s, const std::string& priv) {
    pb::ReadResource::Request req;
    req.set_type_name("toy_key");
    *req.mutable_current_state() = Dv(s, key_schema_);
    req.set_private_(priv);
    pb::ReadResource::Response resp;
    EXPECT_TRUE(service_->ReadResource(&ctx_, &req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0);
    EXPECT_EQ(resp.private_(), priv);
    return Back(resp.new_state());
  };
  // The delete timeout is in nanoseconds: 300000000000 / 1000000000 = 300 seconds, which the state
  // shows as "5m".
  const std::string moved = R"({"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0":{"delete":300000000000},)"
                            R"("schema_version":"0"})";
  const Value restored = read(state, moved);
  EXPECT_EQ(restored.AsMap().at("timeouts").AsMap().at("delete"), Value::String("5m"));
  EXPECT_EQ(restored.AsMap().at("name"), Value::String("k"));

  // A copy of the state with its own "7m", read with the same private data that holds five
  // minutes; "7m" must survive.
  std::map<std::string, Value> own = state.AsMap();
  own["timeouts"] = Value::Object({{"delete", Value::String("7m")}});
  EXPECT_EQ(read(Value::Object(own), moved).AsMap().at("timeouts").AsMap().at("delete"),
            Value::String("7m"));
  // In turn: empty, not JSON, an array instead of an object, a string where the timeouts object
  // belongs, and an object with a negative delete plus a create timeout that toy_key does not
  // have.
  for (const std::string priv :
       {"", "not json", "[1]", R"({"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0":"5m"})",
        R"({"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0":{"delete":-1,"create":60000000000}})"}) {
    EXPECT_TRUE(read(state, priv).AsMap().at("timeouts").IsNull()) << priv;
  }
}

TEST_F(ServiceTest, ReadDataSourceAndUpgrade) {
  Configure("t");
  pb::ReadDataSource::Request req;
  req.set_type_name("toy_lookup");
  const nv::schema::SchemaMap ds = nv::schema::EffectiveSchema(Toy().data_sources.at("toy_lookup"));
  *req.mutable_config() = Dv(Value::Object({{"resource_id", Value::String("u-1")}}), ds);
  pb::ReadDataSource::Response resp;
  ASSERT_TRUE(service_->ReadDataSource(&ctx_, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0);
  Value v;
  ASSERT_TRUE(nv::plugin::tfplugin5::DecodeMsgpack(ds, resp.state().msgpack(), &v).ok());
  EXPECT_EQ(v.AsMap().at("id"), Value::String("u-1"));

  pb::UpgradeResourceState::Request ureq;
  ureq.set_type_name("toy_key");
  // Raw JSON state with an attribute the schema lacks and without disk. The upgrade must accept
  // old_attr without a diagnostic and supply the missing block as an empty set.
  ureq.mutable_raw_state()->set_json(R"({"id":"key-7","name":"n","labels":["x"],"old_attr":true})");
  pb::UpgradeResourceState::Response uresp;
  ASSERT_TRUE(service_->UpgradeResourceState(&ctx_, &ureq, &uresp).ok());
  ASSERT_EQ(uresp.diagnostics_size(), 0);
  const Value up = Back(uresp.upgraded_state());
  EXPECT_EQ(up.AsMap().at("id"), Value::String("key-7"));
  EXPECT_EQ(up.AsMap().at("disk"), Value::Set({}));  // blocks never null on the wire
}

TEST_F(ServiceTest, RemainingCallsAnswerSensibly) {
  pb::Metadata::Request mreq;
  pb::Metadata::Response mresp;
  ASSERT_TRUE(service_->GetMetadata(&ctx_, &mreq, &mresp).ok());
  ASSERT_EQ(mresp.resources_size(), 1);
  EXPECT_EQ(mresp.resources(0).type_name(), "toy_key");
  pb::GetFunctions::Request freq;
  pb::GetFunctions::Response fresp;
  ASSERT_TRUE(service_->GetFunctions(&ctx_, &freq, &fresp).ok());
  EXPECT_EQ(fresp.functions_size(), 0);
  pb::CallFunction::Request creq;
  creq.set_name("f");
  pb::CallFunction::Response cresp;
  ASSERT_TRUE(service_->CallFunction(&ctx_, &creq, &cresp).ok());
  EXPECT_FALSE(cresp.error().text().empty());
  pb::Stop::Request sreq;
  pb::Stop::Response sresp;
  ASSERT_TRUE(service_->Stop(&ctx_, &sreq, &sresp).ok());
  EXPECT_TRUE(sresp.error().empty());
  pb::PlanResourceChange::Request preq;
  // Sent before Configure and with an unknown type name; the expected answer is still an OK status
  // with one diagnostic.
  preq.set_type_name("toy_nothing");
  pb::PlanResourceChange::Response presp;
  ASSERT_TRUE(service_->PlanResourceChange(&ctx_, &preq, &presp).ok());
  EXPECT_EQ(presp.diagnostics_size(), 1);
  // Garbage bytes are a diagnostic, not a crash.
  pb::ApplyResourceChange::Request areq;
  areq.set_type_name("toy_key");
  // 0xc1 is the one byte that MessagePack never assigns, so decoding has to fail at the first
  // byte.
  areq.mutable_planned_state()->set_msgpack("\xc1\xc1");
  pb::ApplyResourceChange::Response aresp;
  // Configured first, so that the single diagnostic expected below is not the refusal given to an
  // unconfigured provider.
  Configure("t");
  ASSERT_TRUE(service_->ApplyResourceChange(&ctx_, &areq, &aresp).ok());
  EXPECT_EQ(aresp.diagnostics_size(), 1);
}

}  // namespace
