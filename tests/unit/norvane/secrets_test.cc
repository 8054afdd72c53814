// The two forms that keep secrets out of the host's state, against the fake
// API: the storage template's write-only password (sent by the create as
// "password", absent from plan and state, refused on old hosts, conflicting
// with the stored password) and the ephemeral server console (one read of
// the server, its token in the result only). Neither secret reaches a log.
#include <gtest/gtest.h>

#include <mutex>

#include "harness.h"
#include "schema/engine.h"

namespace nv::norvane::testing {
namespace {

using nlohmann::json;

// These tests follow a secret through validation, planning, apply and the opening of an ephemeral
// resource, and check where it turns up. They call the schema engine rather than the bare
// callbacks, because the configuration, the plan and the state are separate values there and the
// secret may be in some of them only. The fixture collects log lines in log_ through a sink set in
// its constructor, with mu_ guarding writer and reader. Each secret is a distinctive string, so a
// text search over a log or a debug dump is enough to show a leak.
class SecretsTest : public CallbackTest {
 protected:
  SecretsTest() {
    // The line arrives as a view and is copied into log_, so nothing depends on its storage after
    // the call. The lock is needed when lines are written from more than one thread.
    nv::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_ += std::string(line) + "\n";
    });
  }
  // Returns a copy made under the lock, so a caller can search it while further lines are being
  // added.
  std::string Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  // Builds a storage configuration around the given template attributes. emplace does not
  // overwrite, so a template_uuid passed by the caller would win. Location and storage type are
  // left out, which leaves them to the plan's defaults.
  static Value StorageConfig(std::map<std::string, Value> tmpl) {
    tmpl.emplace("template_uuid", S("0f5c1a2e-7b3d-4c8e-9a10-2b3c4d5e6f70"));
    return Obj({{"name", S("boot")},
                {"capacity", I(10)},
                {"template", Value::List({Obj(std::move(tmpl))})}});
  }

  std::mutex mu_;
  std::string log_;
};

TEST_F(SecretsTest, WriteOnlyPasswordIsSentByTheCreateAndKeptNowhere) {
  api_.On("POST", "/objects/storages", json{{"object_uuid", "st-1"}, {"request_uuid", "req-1"}});
  // The record as the platform keeps it, so that a second plan can be empty.
  api_.On("GET", "/objects/storages/st-1",
          json{{"storage",
                {{"object_uuid", "st-1"},
                 {"name", "boot"},
                 {"capacity", 10},
                 {"storage_type", "vol_base"},
                 {"location_uuid", "45ed677b-3702-4b36-be2a-a2eab9827950"}}}});
  const schema::Resource& r = ResourceOf("norvane_storage");
  const Value config =
      StorageConfig({{"password_wo", S("wo-S3cret")}, {"password_wo_version", I(1)}});
  // Without this flag, validation would refuse password_wo before anything was planned.
  schema::HostCapabilities host{.write_only_attributes = true};
  ASSERT_TRUE(schema::ValidateResourceConfig(r, config, host).empty());

  // A null prior state makes this the plan of a create.
  schema::PlanResult plan = schema::Plan(r, Value::Null(), config);
  ASSERT_FALSE(schema::HasErrors(plan.diags));
  // Searching the dump of the whole plan finds the password under any attribute, not just under
  // password_wo.
  EXPECT_EQ(plan.planned.DebugString().find("wo-S3cret"), std::string::npos);
  // The configuration is passed beside the plan because the plan no longer holds the password; the
  // create can get it only from there.
  schema::StateResult applied = schema::Apply(r, Value::Null(), plan.planned, config, meta_);
  ASSERT_FALSE(schema::HasErrors(applied.diags));

  auto posts = api_.CallsTo("POST /objects/storages");
  ASSERT_EQ(posts.size(), 1u);
  // The value travels under "password", and the equality also shows that neither password_wo nor
  // password_wo_version is sent.
  EXPECT_EQ(
      posts[0].Json()["template"],
      json::parse(
          R"({"template_uuid":"0f5c1a2e-7b3d-4c8e-9a10-2b3c4d5e6f70","password":"wo-S3cret"})"));
  EXPECT_EQ(applied.state.DebugString().find("wo-S3cret"), std::string::npos);
  const Value tmpl = applied.state.AsMap().at("template").AsElements().at(0);
  // The attribute stays in the state as null, while the version stays with its value, so that a
  // later plan has something to compare.
  EXPECT_TRUE(tmpl.AsMap().at("password_wo").IsNull());
  EXPECT_EQ(tmpl.AsMap().at("password_wo_version"), I(1));
  // This makes the next check meaningful: the secret would also be absent from a log in which no
  // body was written.
  EXPECT_NE(Log().find("Request body"), std::string::npos) << "the body is logged, masked";
  EXPECT_EQ(Log().find("wo-S3cret"), std::string::npos) << Log();

  // The same configuration again plans no change; a new version replaces.
  schema::PlanResult again = schema::Plan(r, applied.state, config);
  EXPECT_TRUE(again.requires_replace.empty());
  // Equality holds only if the record agrees with the planned defaults, which is why the canned
  // answer carries a storage type and a location that the configuration omits.
  EXPECT_EQ(again.planned, applied.state) << again.planned.DebugString();
  const Value raised = StorageConfig({{"password_wo", S("wo-N3w")}, {"password_wo_version", I(2)}});
  // The stored password_wo is null and cannot show a change; the version going from 1 to 2 is what
  // the plan can compare, and it forces the replacement.
  EXPECT_FALSE(schema::Plan(r, applied.state, raised).requires_replace.empty());
}

TEST_F(SecretsTest, TheStoredPasswordIsSentAsBefore) {
  api_.On("POST", "/objects/storages", json{{"object_uuid", "st-1"}, {"request_uuid", "req-1"}});
  // The record has no template, so the password found in the state at the end was carried over
  // from the plan.
  api_.On("GET", "/objects/storages/st-1", json{{"storage", {{"object_uuid", "st-1"}}}});
  const schema::Resource& r = ResourceOf("norvane_storage");
  const Value config = StorageConfig({{"password", S("kept-pw")}});
  schema::PlanResult plan = schema::Plan(r, Value::Null(), config);
  schema::StateResult applied = schema::Apply(r, Value::Null(), plan.planned, config, meta_);
  ASSERT_FALSE(schema::HasErrors(applied.diags));
  auto posts = api_.CallsTo("POST /objects/storages");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(
      posts[0].Json()["template"],
      json::parse(
          R"({"template_uuid":"0f5c1a2e-7b3d-4c8e-9a10-2b3c4d5e6f70","password":"kept-pw"})"));
  EXPECT_EQ(applied.state.AsMap().at("template").AsElements().at(0).AsMap().at("password"),
            S("kept-pw"));
}

TEST_F(SecretsTest, ValidationRefusesWriteOnlyOnOldHostsAndBothPasswords) {
  const schema::Resource& r = ResourceOf("norvane_storage");
  // The summaries are compared as a whole and in order, so an additional diagnostic fails a case
  // and an empty list means the configuration is accepted. Setting both passwords gives two
  // entries, one from each side of the conflict. The version alone passes even on an old host, as
  // it is an ordinary stored attribute.
  const struct {
    const char* name;
    Value config;
    bool write_only_host;
    std::vector<std::string> summaries;
  } cases[] = {
      {"old host",
       StorageConfig({{"password_wo", S("x")}}),
       false,
       {R"("template.0.password_wo": write-only attributes need Terraform 1.11 or later)"}},
      {"both passwords",
       StorageConfig({{"password_wo", S("x")}, {"password", S("y")}}),
       true,
       {R"("template.0.password": conflicts with template.0.password_wo)",
        R"("template.0.password_wo": conflicts with template.0.password)"}},
      {"version alone", StorageConfig({{"password_wo_version", I(3)}}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    schema::HostCapabilities host{.write_only_attributes = c.write_only_host};
    std::vector<std::string> summaries;
    for (const auto& d : schema::ValidateResourceConfig(r, c.config, host))
      summaries.push_back(d.summary);
    EXPECT_EQ(summaries, c.summaries);
  }
}

TEST_F(SecretsTest, ConsoleReadsTheServersTokenOnce) {
  api_.On("GET", "/objects/servers/5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a61",
          json{{"server",
                {{"object_uuid", "5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a61"},
                 {"console_token", "tok-Console-1"}}}});
  // at throws when the name is not registered, so an absent console ends the test here.
  const schema::EphemeralResource& e = provider_.ephemeral_resources.at("norvane_server_console");
  const Value config = Obj({{"server_uuid", S("5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a61")}});
  ASSERT_TRUE(schema::ValidateEphemeralResourceConfig(e, config).empty());
  schema::StateResult opened = schema::OpenEphemeral(e, config, meta_);
  ASSERT_FALSE(schema::HasErrors(opened.diags));
  // The whole result is compared: the requested UUID and the token, and nothing else of the
  // server's record.
  EXPECT_EQ(opened.state, Obj({{"server_uuid", S("5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a61")},
                               {"console_token", S("tok-Console-1")}}));
  // Exactly one GET is allowed; opening neither waits nor reads again.
  EXPECT_EQ(api_.Lines(),
            std::vector<std::string>{"GET /objects/servers/5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a61"});
  EXPECT_NE(Log().find("Response body"), std::string::npos) << "the answer is logged, masked";
  EXPECT_EQ(Log().find("tok-Console-1"), std::string::npos) << Log();
}

TEST_F(SecretsTest, ConsoleOfAnUnknownServerFailsWithTheApisError) {
  api_.On("GET", "/objects/servers/5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a69", 404,
          R"({"message":"no such server"})");
  const schema::EphemeralResource& e = provider_.ephemeral_resources.at("norvane_server_console");
  schema::StateResult opened = schema::OpenEphemeral(
      e, Obj({{"server_uuid", S("5e1d7c3a-0b2f-4d6e-8a9b-1c2d3e4f5a69")}}), meta_);
  // One diagnostic and a null result: a failed read must not hand out a partly filled value.
  ASSERT_EQ(opened.diags.size(), 1u);
  EXPECT_NE(opened.diags[0].summary.find("statuscode 404"), std::string::npos)
      << opened.diags[0].summary;
  EXPECT_TRUE(opened.state.IsNull());

  // An empty UUID is refused before any request.
  api_.ClearCalls();
  // The resource is only validated here and never opened, so the empty request list shows that
  // validation works without the API.
  EXPECT_FALSE(schema::ValidateEphemeralResourceConfig(e, Obj({{"server_uuid", S("")}})).empty());
  EXPECT_TRUE(api_.Lines().empty());
}

}  // namespace
}  // namespace nv::norvane::testing
