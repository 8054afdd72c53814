// The protocol-5 service with secrets that must not reach the host's files:
// a write-only attribute (its flag in the schema, the host's capability at
// validation, null in plans and states, the configured value at apply) and
// an ephemeral resource (schema, metadata, validate, open, renew, close).
#include <gtest/gtest.h>

#include <mutex>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "plugin/grpc/tfplugin5/provider_service.h"
#include "schema/attribute_builder.h"
#include "schema/effective_schema.h"
#include "schema/resource_data.h"

namespace {

namespace pb = ::tfplugin5;
using nv::schema::Attribute;
using nv::schema::AttributeBuilder;
using nv::schema::String;
using nv::schema::Type;
using nv::schema::Value;

// What the callbacks saw; shared by every service built from Secrets().
struct Seen {
  std::mutex mu;
  std::vector<std::string> calls;
  // Takes the lock itself, so a caller must not already hold mu; a std::mutex cannot be locked
  // twice by the same thread.
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::move(s));
  }
};

// One record for the whole process, created on first use. It outlives each test, so the fixture
// empties it before a test begins.
Seen& Calls() {
  static Seen seen;
  return seen;
}

nv::schema::Provider Secrets() {
  nv::schema::Provider p;
  // A plain string stands for the configured client. The open callback writes it into its record,
  // which shows that the configured value reached it.
  p.configure = [](nv::schema::ResourceData&, nv::schema::Meta* meta) {
    *meta = std::string("configured");
    return nv::Error();
  };

  nv::schema::Resource disk;
  disk.schema["name"] = String().Required();
  // The write-only attribute sits inside a nested block, so hiding it and reporting its path both
  // have to work through a list element, not just at the top level.
  auto block = std::make_shared<nv::schema::Block>();
  block->attributes["image"] = String().Required();
  Attribute password = String().Optional().WriteOnly().Sensitive();
  block->attributes["password_wo"] = password;
  // With at most one item the block is still a list, so its fields are reached through index 0, as
  // in template.0.password_wo.
  Attribute tmpl = AttributeBuilder(Type::kList).Optional();
  tmpl.elem_block = block;
  tmpl.max_items = 1;
  tmpl.force_new = true;
  disk.schema["template"] = tmpl;
  // Records the password as create sees it. The plan carries null there, so this record is what
  // proves that the configured value was delivered.
  disk.create = [](nv::schema::ResourceData& d, const nv::schema::Meta&) {
    Calls().Add("create " + d.GetString("template.0.password_wo"));
    d.SetId("disk-1");
    return nv::Error();
  };
  disk.read = [](nv::schema::ResourceData&, const nv::schema::Meta&) { return nv::Error(); };
  disk.del = [](nv::schema::ResourceData&, const nv::schema::Meta&) { return nv::Error(); };
  p.resources["toy_disk"] = disk;

  // Only open is given. Renew and close have no callback, and the last test expects both to
  // succeed all the same.
  nv::schema::EphemeralResource console;
  console.schema["server"] = String().Required();
  Attribute token = String().Computed().Sensitive();
  console.schema["token"] = token;
  console.description = "A console token.";
  console.open = [](nv::schema::ResourceData& d, const nv::schema::Meta& meta) {
    Calls().Add("open " + d.GetString("server") + " " + std::any_cast<std::string>(meta));
    // The server name "gone" selects the failure path. The call is already recorded by then, but
    // no token is set.
    if (d.GetString("server") == "gone") return nv::Error::Failure("server gone not found");
    // The token is derived from the input, so a test can predict it: srv-1 gives tok-srv-1.
    return d.Set("token", Value::String("tok-" + d.GetString("server")));
  };
  p.ephemeral_resources["toy_console"] = console;
  return p;
}

class SecretsServiceTest : public ::testing::Test {
 protected:
  // The service gets the factory itself, while the schemas below come from further calls of it;
  // this works because each call builds the same definition.
  SecretsServiceTest() : service_(nv::plugin::tfplugin5::NewProviderServiceForTest(Secrets)) {
    disk_schema_ = nv::schema::EffectiveSchema(Secrets().resources.at("toy_disk"));
    // Taken as declared, without EffectiveSchema, because the ephemeral resource has no id. The
    // disk schema above does need that step, since its state carries one.
    console_schema_ = Secrets().ephemeral_resources.at("toy_console").schema;
    std::lock_guard<std::mutex> lock(Calls().mu);
    Calls().calls.clear();
  }

  // EXPECT is used here and in the other helpers that return a value, because ASSERT needs a
  // function returning void. After a failure the helper carries on, and the test sees whatever was
  // produced.
  static pb::DynamicValue Dv(const Value& v, const nv::schema::SchemaMap& s) {
    pb::DynamicValue dv;
    std::string bytes;
    EXPECT_TRUE(nv::plugin::tfplugin5::EncodeMsgpack(s, v, &bytes).ok());
    dv.set_msgpack(bytes);
    return dv;
  }
  static Value Back(const pb::DynamicValue& dv, const nv::schema::SchemaMap& s) {
    Value v;
    EXPECT_TRUE(nv::plugin::tfplugin5::DecodeMsgpack(s, dv.msgpack(), &v).ok());
    return v;
  }
  // A complete, valid disk configuration in which only the password varies.
  static Value DiskConfig(const std::string& password) {
    return Value::Object(
        {{"name", Value::String("d")},
         {"template", Value::List({Value::Object({{"image", Value::String("img")},
                                                  {"password_wo", Value::String(password)}})})}});
  }
  static Value Password(const Value& obj) {
    return obj.AsMap().at("template").AsElements().at(0).AsMap().at("password_wo");
  }

  // A failed ASSERT leaves this helper but not the test that called it. The configuration is an
  // empty object with an empty schema, since the provider declares no settings.
  void Configure() {
    pb::Configure::Request req;
    *req.mutable_config() = Dv(Value::Object({}), {});
    pb::Configure::Response resp;
    ASSERT_TRUE(service_->Configure(&ctx_, &req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0);
  }

  // write_only has three states: true and false are sent as they are, while nullopt sends no
  // capabilities at all, which is a different message from an explicit false.
  pb::ValidateResourceTypeConfig::Response Validate(const Value& config,
                                                    std::optional<bool> write_only) {
    pb::ValidateResourceTypeConfig::Request req;
    req.set_type_name("toy_disk");
    *req.mutable_config() = Dv(config, disk_schema_);
    // The test guards more than the value: calling mutable_client_capabilities would by itself
    // create the submessage and make the host look like one that announces capabilities.
    if (write_only)
      req.mutable_client_capabilities()->set_write_only_attributes_allowed(*write_only);
    pb::ValidateResourceTypeConfig::Response resp;
    EXPECT_TRUE(service_->ValidateResourceTypeConfig(&ctx_, &req, &resp).ok());
    return resp;
  }

  // The configuration is encoded with the console schema whatever the type is, so a type the
  // provider does not know can be sent too.
  pb::OpenEphemeralResource::Response Open(const std::string& type, const Value& config) {
    pb::OpenEphemeralResource::Request req;
    req.set_type_name(type);
    *req.mutable_config() = Dv(config, console_schema_);
    pb::OpenEphemeralResource::Response resp;
    EXPECT_TRUE(service_->OpenEphemeralResource(&ctx_, &req, &resp).ok());
    return resp;
  }

  // The service methods are called directly, without a server or channel, and the calls of one
  // test share this context.
  grpc::ServerContext ctx_;
  std::unique_ptr<pb::Provider::Service> service_;
  nv::schema::SchemaMap disk_schema_;
  nv::schema::SchemaMap console_schema_;
};

TEST_F(SecretsServiceTest, SchemaMarksWriteOnlyAndListsTheEphemeralResource) {
  pb::GetProviderSchema::Request req;
  pb::GetProviderSchema::Response resp;
  ASSERT_TRUE(service_->GetSchema(&ctx_, &req, &resp).ok());
  // An attribute whose elements are blocks is published as a nested block type, so template is
  // looked for here and not among the attributes.
  const auto& tmpl = resp.resource_schemas().at("toy_disk").block().block_types(0);
  ASSERT_EQ(tmpl.type_name(), "template");
  std::map<std::string, bool> write_only;
  // Collected into a map so that the order in which the service lists the attributes does not
  // matter, while a missing or extra one still fails the comparison.
  for (const auto& a : tmpl.block().attributes()) write_only[a.name()] = a.write_only();
  EXPECT_EQ(write_only, (std::map<std::string, bool>{{"image", false}, {"password_wo", true}}));

  ASSERT_EQ(resp.ephemeral_resource_schemas().count("toy_console"), 1u);
  const auto& console = resp.ephemeral_resource_schemas().at("toy_console").block();
  EXPECT_EQ(console.description(), "A console token.");
  std::map<std::string, std::string> flags;
  for (const auto& a : console.attributes()) {
    // Each flag adds one letter: R for required, C for computed, S for sensitive. A computed and
    // sensitive token thus reads CS, and a flag set by mistake shows up as an extra letter.
    flags[a.name()] = std::string(a.required() ? "R" : "") + (a.computed() ? "C" : "") +
                      (a.sensitive() ? "S" : "");
  }
  // No implicit `id`: an ephemeral resource has no identity to store.
  EXPECT_EQ(flags, (std::map<std::string, std::string>{{"server", "R"}, {"token", "CS"}}));

  // The metadata call has to name the same ephemeral resource as the schema call.
  pb::Metadata::Request mreq;
  pb::Metadata::Response mresp;
  ASSERT_TRUE(service_->GetMetadata(&ctx_, &mreq, &mresp).ok());
  ASSERT_EQ(mresp.ephemeral_resources_size(), 1);
  EXPECT_EQ(mresp.ephemeral_resources(0).type_name(), "toy_console");
}

TEST_F(SecretsServiceTest, ValidationFollowsTheHostsWriteOnlyCapability) {
  const struct {
    const char* name;
    std::optional<bool> capability;
    int errors;
  } cases[] = {
      {"no capabilities sent (an older protocol-5 host)", std::nullopt, 1},
      {"capability announced as false", false, 1},
      {"capability announced", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is the same in each case, so a change in the number of errors can come
    // only from the capability.
    pb::ValidateResourceTypeConfig::Response resp = Validate(DiskConfig("pw-secret"), c.capability);
    ASSERT_EQ(resp.diagnostics_size(), c.errors);
    if (c.errors == 0) continue;
    const pb::Diagnostic& d = resp.diagnostics(0);
    EXPECT_EQ(d.severity(), pb::Diagnostic::ERROR);
    // The message has to tell the user which host version is needed.
    EXPECT_NE(d.summary().find("Terraform 1.11"), std::string::npos) << d.summary();
    // The rejected value must not be quoted in the diagnostic, because hosts print diagnostics and
    // the secret would end up in the output.
    EXPECT_EQ((d.summary() + d.detail()).find("pw-secret"), std::string::npos);
    // The path points at the attribute: template[0].password_wo.
    ASSERT_EQ(d.attribute().steps_size(), 3);
    EXPECT_EQ(d.attribute().steps(0).attribute_name(), "template");
    EXPECT_EQ(d.attribute().steps(1).element_key_int(), 0);
    EXPECT_EQ(d.attribute().steps(2).attribute_name(), "password_wo");
  }
  // Leaving it unset is fine on any host.
  Value unset = Value::Object(
      {{"name", Value::String("d")},
       {"template", Value::List({Value::Object({{"image", Value::String("img")}})})}});
  // The password is absent here and no capabilities are sent, yet nothing is reported: the error
  // depends on a value being set, not on the schema having such an attribute.
  EXPECT_EQ(Validate(unset, std::nullopt).diagnostics_size(), 0);
}

TEST_F(SecretsServiceTest, PlanAndStateHoldNullAndTheCreateGetsTheConfiguredValue) {
  Configure();
  // The secret enters through the configuration. A null prior state, in the plan as in the apply,
  // means that the disk is being created.
  const Value config = DiskConfig("pw-secret");
  pb::PlanResourceChange::Request preq;
  preq.set_type_name("toy_disk");
  *preq.mutable_prior_state() = Dv(Value::Null(), disk_schema_);
  *preq.mutable_config() = Dv(config, disk_schema_);
  *preq.mutable_proposed_new_state() = preq.config();
  pb::PlanResourceChange::Response presp;
  ASSERT_TRUE(service_->PlanResourceChange(&ctx_, &preq, &presp).ok());
  ASSERT_EQ(presp.diagnostics_size(), 0);
  // Msgpack stores the characters of a string unchanged, so searching the raw bytes finds the
  // secret wherever it might have leaked, not just in the attribute checked next.
  EXPECT_EQ(presp.planned_state().msgpack().find("pw-secret"), std::string::npos);
  EXPECT_TRUE(Password(Back(presp.planned_state(), disk_schema_)).IsNull());

  // The planned state is passed on exactly as the plan returned it, with null for the password.
  // The config field is then the only place in this request from which create can get the secret.
  pb::ApplyResourceChange::Request areq;
  areq.set_type_name("toy_disk");
  *areq.mutable_prior_state() = Dv(Value::Null(), disk_schema_);
  *areq.mutable_planned_state() = presp.planned_state();
  *areq.mutable_config() = Dv(config, disk_schema_);
  pb::ApplyResourceChange::Response aresp;
  ASSERT_TRUE(service_->ApplyResourceChange(&ctx_, &areq, &aresp).ok());
  ASSERT_EQ(aresp.diagnostics_size(), 0);
  // Comparing the whole list also shows that create ran exactly once and that planning did not
  // call it.
  EXPECT_EQ(Calls().calls, std::vector<std::string>{"create pw-secret"});
  EXPECT_EQ(aresp.new_state().msgpack().find("pw-secret"), std::string::npos);
  // The identifier proves that this is the state create produced, so the null password below is
  // not just the sign of an empty result.
  const Value state = Back(aresp.new_state(), disk_schema_);
  EXPECT_EQ(state.AsMap().at("id"), Value::String("disk-1"));
  EXPECT_TRUE(Password(state).IsNull());
}

TEST_F(SecretsServiceTest, EphemeralResourceValidatesOpensRenewsAndCloses) {
  pb::ValidateEphemeralResourceConfig::Request vreq;
  vreq.set_type_name("toy_console");
  *vreq.mutable_config() = Dv(Value::Object({}), console_schema_);
  pb::ValidateEphemeralResourceConfig::Response vresp;
  ASSERT_TRUE(service_->ValidateEphemeralResourceConfig(&ctx_, &vreq, &vresp).ok());
  // Validation needs no configured provider: Configure has not been called yet, and the one error
  // is about the missing field.
  ASSERT_EQ(vresp.diagnostics_size(), 1);
  EXPECT_EQ(vresp.diagnostics(0).summary(), R"("server": required field is not set)");

  const Value config = Value::Object({{"server", Value::String("srv-1")}});
  // Before the provider is configured there is no client to read with.
  EXPECT_EQ(Open("toy_console", config).diagnostics_size(), 1);
  // From here on the same open succeeds, so the failure just before it came from the missing
  // configuration and not from the input.
  Configure();
  pb::OpenEphemeralResource::Response opened = Open("toy_console", config);
  ASSERT_EQ(opened.diagnostics_size(), 0);
  EXPECT_EQ(
      Back(opened.result(), console_schema_),
      Value::Object({{"server", Value::String("srv-1")}, {"token", Value::String("tok-srv-1")}}));
  EXPECT_FALSE(opened.has_renew_at());  // nothing to renew
  EXPECT_FALSE(opened.has_private_());
  // A single entry, although open was requested twice: the attempt before Configure was turned
  // away without reaching the callback.
  EXPECT_EQ(Calls().calls, std::vector<std::string>{"open srv-1 configured"});

  pb::OpenEphemeralResource::Response failed =
      Open("toy_console", Value::Object({{"server", Value::String("gone")}}));
  ASSERT_EQ(failed.diagnostics_size(), 1);
  // The callback's error text reaches the host unchanged, with nothing put in front of it.
  EXPECT_EQ(failed.diagnostics(0).summary(), "server gone not found");
  // A failed open carries no result at all, not even an object with a null token.
  EXPECT_TRUE(failed.result().msgpack().empty());

  // The known type renews and closes without a diagnostic even though it has no callbacks for
  // them. The unknown type gets one diagnostic from each, while the call's own status stays OK.
  for (const char* type : {"toy_console", "toy_nothing"}) {
    SCOPED_TRACE(type);
    const int want = std::string(type) == "toy_console" ? 0 : 1;
    pb::RenewEphemeralResource::Request rreq;
    rreq.set_type_name(type);
    pb::RenewEphemeralResource::Response rresp;
    ASSERT_TRUE(service_->RenewEphemeralResource(&ctx_, &rreq, &rresp).ok());
    EXPECT_EQ(rresp.diagnostics_size(), want);
    pb::CloseEphemeralResource::Request creq;
    creq.set_type_name(type);
    pb::CloseEphemeralResource::Response cresp;
    ASSERT_TRUE(service_->CloseEphemeralResource(&ctx_, &creq, &cresp).ok());
    EXPECT_EQ(cresp.diagnostics_size(), want);
  }
  // The configuration is valid for the console, so the only thing left to complain about is the
  // type name.
  pb::OpenEphemeralResource::Response unknown = Open("toy_nothing", config);
  ASSERT_EQ(unknown.diagnostics_size(), 1);
  EXPECT_EQ(unknown.diagnostics(0).summary(), R"(Unknown ephemeral resource type "toy_nothing")");
}

}  // namespace
