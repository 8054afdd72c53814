// Write-only attributes through the engine (plans and states hold null, the
// create callback sees the configured value, hosts without the capability
// are refused them), attributes that conflict, and ephemeral resources.
#include "schema/write_only.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "schema/effective_schema.h"
#include "schema/engine.h"
#include "schema/resource_data.h"

namespace nv::schema_test {
namespace {

// A storage-like resource: a top-level write-only token, and a template list
// block whose write-only password conflicts with the stored one and whose
// version number forces replacement.
schema::Resource WithSecrets(std::vector<std::string>* seen) {
  // The callbacks below capture the seen pointer, not a copy, so the vector must outlive the
  // resource. Each call adds one line to it, and the tests read the order and number of calls from
  // these lines.
  schema::Resource r;
  r.schema["name"] = String().Required();
  Attribute token = String().Optional().WriteOnly().Sensitive();
  r.schema["token_wo"] = token;
  // Set to 2.5 by the create callback and never configured, so the tests can tell that computed
  // values still reach the state while the secrets beside them are nulled.
  r.schema["price"] = Float().Computed();

  auto block = std::make_shared<schema::Block>();
  Attribute tuuid = String().Required().ForceNew();
  block->attributes["template_uuid"] = tuuid;
  Attribute password = String().Optional().ForceNew();
  // The name is that of a sibling in the same block, not a full path; the error reports it as
  // template.0.password_wo. The conflict is declared on both attributes, which is why a clash
  // gives two errors.
  password.conflicts_with = {"password_wo"};
  block->attributes["password"] = password;
  Attribute password_wo = String().Optional().WriteOnly();
  password_wo.conflicts_with = {"password"};
  block->attributes["password_wo"] = password_wo;
  // With the password null in plan and state, this number is the one stored sign that the password
  // changed. Raising it is how a configuration asks for the new password to be used.
  Attribute version = Int().Optional().ForceNew();
  block->attributes["password_wo_version"] = version;
  Attribute tmpl = AttributeBuilder(Type::kList).Optional();
  tmpl.elem_block = block;
  tmpl.max_items = 1;
  tmpl.force_new = true;
  r.schema["template"] = tmpl;

  r.create = [seen](schema::ResourceData& d, const schema::Meta&) {
    // Both secrets go into one line, so a single comparison shows what the callback saw. A null
    // secret reads as an empty string and leaves nothing after the equals sign.
    seen->push_back("create token=" + d.GetString("token_wo") +
                    " password=" + d.GetString("template.0.password_wo"));
    d.SetId("obj-1");
    return d.Set("price", Value::Float(2.5));
  };
  r.update = [seen](schema::ResourceData& d, const schema::Meta&) {
    seen->push_back("update token=" + d.GetString("token_wo"));
    return nv::Error();
  };
  r.read = [seen](schema::ResourceData& d, const schema::Meta&) {
    seen->push_back("read");
    // A read that writes the secret back must not put it into the state.
    return d.Set("token_wo", Value::String("read-back"));
  };
  r.del = [](schema::ResourceData&, const schema::Meta&) { return nv::Error(); };
  return r;
}

// Wraps the fields in a list of one block, hence the index 0 in paths such as
// template.0.password_wo. emplace does not overwrite, so a template_uuid passed by the caller
// would win over tmpl-1.
Value Template(std::map<std::string, Value> fields) {
  fields.emplace("template_uuid", Str("tmpl-1"));
  return Value::List({Obj(std::move(fields))});
}

// Only the password and its version vary between configurations. The name and the token stay the
// same, so a difference between two plans can only come from these two arguments.
Value Config(const std::string& password, int64_t version) {
  return Obj({{"name", Str("s")},
              {"token_wo", Str("tok-secret")},
              {"template", Template({{"password_wo", Str(password)},
                                     {"password_wo_version", Value::Int(version)}})}});
}

// Gives null both for a null field and for a template without elements. The plan and create tests
// that expect a null password_wo therefore also read password_wo_version, which would turn null
// too if the whole block were lost.
Value TemplateField(const Value& obj, const std::string& name) {
  const Value tmpl = Field(obj, "template");
  if (tmpl.AsElements().empty()) return Value::Null();
  return Field(tmpl.AsElements()[0], name);
}

// Whether any string anywhere inside `v` equals `text`.
bool Holds(const Value& v, const std::string& text) {
  // Compares whole strings, not parts of them: a value old-pw does not count as holding old, so
  // each secret has to be looked for by its full text. Map keys are not searched. Numbers, nulls
  // and other plain kinds end in false, which relies on AsElements and AsMap being empty for them.
  if (v.kind() == Value::Kind::kString) return v.AsString() == text;
  for (const Value& e : v.AsElements())
    if (Holds(e, text)) return true;
  for (const auto& [k, e] : v.AsMap())
    if (Holds(e, text)) return true;
  return false;
}

// GoogleTest builds a new fixture for each test, so the call record starts empty and no test sees
// the callbacks of another.
class WriteOnlyTest : public ::testing::Test {
 protected:
  // Declared before r_ because the callbacks in r_ hold its address: members are destroyed in
  // reverse order, so the vector outlives them.
  std::vector<std::string> seen_;
  schema::Resource r_ = WithSecrets(&seen_);
  schema::Meta meta_;
};

TEST_F(WriteOnlyTest, PlanHoldsNullForEveryWriteOnlyValue) {
  // A null prior state stands for an object that does not exist yet, which makes this the plan of
  // a create.
  schema::PlanResult plan = schema::Plan(r_, Value::Null(), Config("pw-1", 1));
  ASSERT_FALSE(schema::HasErrors(plan.diags));
  EXPECT_TRUE(Field(plan.planned, "token_wo").IsNull());
  EXPECT_TRUE(TemplateField(plan.planned, "password_wo").IsNull());
  // The version is an ordinary attribute and must survive in the plan; it also proves that the
  // template block is still there.
  EXPECT_EQ(TemplateField(plan.planned, "password_wo_version"), Value::Int(1));
  // The search covers the whole planned value, so a secret copied to some other attribute fails
  // the test as well.
  EXPECT_FALSE(Holds(plan.planned, "pw-1"));
  EXPECT_FALSE(Holds(plan.planned, "tok-secret"));
}

TEST_F(WriteOnlyTest, CreateSeesTheConfiguredValuesAndTheStateHoldsNull) {
  const Value config = Config("pw-1", 1);
  schema::PlanResult plan = schema::Plan(r_, Value::Null(), config);
  // The plan holds null for the secrets, so the configuration is handed to Apply beside it; that
  // is where the create callback gets them from.
  schema::StateResult applied = schema::Apply(r_, Value::Null(), plan.planned, config, meta_);
  ASSERT_FALSE(schema::HasErrors(applied.diags));
  // The whole record is compared, so create must have run exactly once and neither read nor update
  // may have followed it.
  ASSERT_EQ(seen_, std::vector<std::string>{"create token=tok-secret password=pw-1"});
  EXPECT_EQ(Field(applied.state, "id"), Str("obj-1"));
  EXPECT_EQ(Field(applied.state, "price"), Value::Float(2.5));
  EXPECT_TRUE(Field(applied.state, "token_wo").IsNull());
  EXPECT_TRUE(TemplateField(applied.state, "password_wo").IsNull());
  EXPECT_EQ(TemplateField(applied.state, "password_wo_version"), Value::Int(1));
  EXPECT_FALSE(Holds(applied.state, "pw-1"));
  EXPECT_FALSE(Holds(applied.state, "tok-secret"));
}

TEST_F(WriteOnlyTest, WithoutTheConfigurationTheCallbackSeesNoSecret) {
  // The apply of a host that never sends the configuration (protocol 4).
  const Value config = Config("pw-1", 1);
  schema::PlanResult plan = schema::Plan(r_, Value::Null(), config);
  // This call leaves out the configuration, so the planned value is all that the callback can draw
  // on, and that has null in both places.
  schema::StateResult applied = schema::Apply(r_, Value::Null(), plan.planned, meta_);
  ASSERT_FALSE(schema::HasErrors(applied.diags));
  EXPECT_EQ(seen_, std::vector<std::string>{"create token= password="});
}

TEST_F(WriteOnlyTest, SameConfigurationPlansNoChangeAndANewVersionReplaces) {
  const Value config = Config("pw-1", 1);
  schema::PlanResult first = schema::Plan(r_, Value::Null(), config);
  // The state now holds the id obj-1, the price 2.5 and version 1, with null for both secrets. The
  // plans below start from it.
  const Value state = schema::Apply(r_, Value::Null(), first.planned, config, meta_).state;

  // The same values, and a new password alone: neither is a change, since
  // neither the plan nor the state ever holds the password.
  for (const Value& next : {config, Config("pw-2", 1)}) {
    schema::PlanResult again = schema::Plan(r_, state, next);
    EXPECT_TRUE(again.requires_replace.empty()) << again.planned.DebugString();
    // Equality with the full state also covers the computed values: a plan that marked the id or
    // the price as unknown would differ from the state and show up as a change.
    EXPECT_EQ(again.planned, state) << again.planned.DebugString();
  }

  // A new version number replaces the object; the new one gets the password.
  const Value raised = Config("pw-2", 2);
  // The version goes from 1 to 2 and is ForceNew, so at least one path must ask for replacement.
  // The password changes as well but must not appear in the plan.
  schema::PlanResult replace = schema::Plan(r_, state, raised);
  ASSERT_FALSE(replace.requires_replace.empty());
  EXPECT_FALSE(Holds(replace.planned, "pw-2"));
  // Plays the second half of a replacement by hand: a fresh plan and apply against a null prior
  // state, which runs create rather than update.
  schema::PlanResult fresh = schema::Plan(r_, Value::Null(), raised);
  schema::StateResult created = schema::Apply(r_, Value::Null(), fresh.planned, raised, meta_);
  // Only the last entry is read, because the first create of this test has already left its own
  // line with pw-1.
  EXPECT_EQ(seen_.back(), "create token=tok-secret password=pw-2");
  EXPECT_FALSE(Holds(created.state, "pw-2"));
}

TEST_F(WriteOnlyTest, UpdateReadAndUpgradeNeverReturnTheSecret) {
  const Value config = Config("pw-1", 1);
  const Value state = schema::Apply(r_, Value::Null(),
                                    schema::Plan(r_, Value::Null(), config).planned, config, meta_)
                          .state;
  Value renamed = Config("pw-1", 1);
  // The configuration is changed by copying its map, editing the copy and building a new object
  // from it. Only the name differs, and as it is not ForceNew the apply runs the update callback.
  std::map<std::string, Value> fields = renamed.AsMap();
  fields["name"] = Str("s2");
  renamed = Obj(fields);
  schema::PlanResult plan = schema::Plan(r_, state, renamed);
  schema::StateResult updated = schema::Apply(r_, state, plan.planned, renamed, meta_);
  // Checked before the call to Read below, whose callback adds its own line and would then be the
  // last entry.
  EXPECT_EQ(seen_.back(), "update token=tok-secret");
  EXPECT_FALSE(Holds(updated.state, "tok-secret"));
  EXPECT_EQ(Field(updated.state, "name"), Str("s2"));

  schema::StateResult read = schema::Read(r_, updated.state, meta_);
  ASSERT_FALSE(schema::HasErrors(read.diags));
  // The read callback sets the token to read-back without an error, so a null here shows that the
  // engine drops write-only values after the callback has run.
  EXPECT_TRUE(Field(read.state, "token_wo").IsNull());

  // A stored state that holds a secret (written by a faulty host) loses it.
  schema::RawState raw;
  // The two raw literals join into one JSON text. It has a secret at the top level and another
  // inside the block, with an ordinary version number of 3 beside the nested one.
  raw.json = R"({"id":"obj-1","name":"s","token_wo":"old","template":[{"template_uuid":"t",)"
             R"("password_wo":"old-pw","password_wo_version":3}]})";
  schema::StateResult upgraded = schema::UpgradeState(r_, raw);
  ASSERT_FALSE(schema::HasErrors(upgraded.diags));
  // Both texts need their own check, since Holds compares whole strings and a leftover old-pw
  // would not match old.
  EXPECT_FALSE(Holds(upgraded.state, "old"));
  EXPECT_FALSE(Holds(upgraded.state, "old-pw"));
  EXPECT_EQ(TemplateField(upgraded.state, "password_wo_version"), Value::Int(3));
}

TEST_F(WriteOnlyTest, StripAndMergeFollowNestedBlocks) {
  const schema::SchemaMap schema = schema::EffectiveSchema(r_);
  const Value config = Config("pw-1", 1);
  const Value stripped = schema::StripWriteOnly(schema, config);
  EXPECT_FALSE(Holds(stripped, "pw-1"));
  EXPECT_FALSE(Holds(stripped, "tok-secret"));
  EXPECT_EQ(TemplateField(stripped, "template_uuid"), Str("tmpl-1"));
  // Stripping and then merging from the same configuration must give that configuration back, so
  // neither step may touch anything but the write-only values.
  EXPECT_EQ(schema::WithWriteOnly(schema, stripped, config), config);
  // Nothing to take from: the planned value stays as it is.
  EXPECT_EQ(schema::WithWriteOnly(schema, stripped, Value::Null()), stripped);
  EXPECT_TRUE(schema::StripWriteOnly(schema, Value::Null()).IsNull());
  // More configured than planned elements, or none: no element is invented.
  const Value no_template = Obj({{"name", Str("s")}, {"template", Value::List({})}});
  // The configuration has one template element and the planned value has none. A merge that walked
  // the configured elements instead of the planned ones would add one here.
  EXPECT_EQ(schema::WithWriteOnly(schema, no_template, config).AsMap().at("template"),
            Value::List({}));
}

struct CapabilityCase {
  const char* name;
  Value config;
  bool host_supports;
  // The order counts, as the list is compared as a whole: the nested password comes before
  // token_wo.
  std::vector<std::string> errors;  // attribute paths refused
};

TEST_F(WriteOnlyTest, HostsWithoutTheCapabilityAreRefusedWriteOnlyValues) {
  const Value with_both = Config("pw-1", 1);
  // A value that is not known yet is still a use of the attribute, so an old host must be refused
  // at validation and not only once the value arrives.
  const Value unknown_password =
      Obj({{"name", Str("s")}, {"template", Template({{"password_wo", Value::Unknown()}})}});
  const Value none = Obj({{"name", Str("s")}, {"template", Template({{"password", Str("p")}})}});
  const std::vector<CapabilityCase> cases = {
      {"both set, old host", with_both, false, {"template.0.password_wo", "token_wo"}},
      {"both set, new host", with_both, true, {}},
      {"unknown, old host", unknown_password, false, {"template.0.password_wo"}},
      {"only stored attributes, old host", none, false, {}},
  };
  for (const CapabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    schema::HostCapabilities host;
    host.write_only_attributes = c.host_supports;
    std::vector<std::string> paths;
    for (const schema::Diagnostic& d : schema::ValidateResourceConfig(r_, c.config, host)) {
      ASSERT_EQ(d.severity, schema::Diagnostic::Severity::kError);
      paths.push_back(schema::PathString(d.path));
      EXPECT_NE(d.summary.find("Terraform 1.11"), std::string::npos) << d.summary;
      // The path has just been pushed, so back() is the path of this diagnostic and the summary
      // must name it.
      EXPECT_NE(d.summary.find(paths.back()), std::string::npos) << d.summary;
      EXPECT_NE(d.detail.find("write-only"), std::string::npos) << d.detail;
      EXPECT_EQ(d.summary.find("pw-1"), std::string::npos) << "the value must not be shown";
      EXPECT_EQ(d.detail.find("pw-1"), std::string::npos) << "the value must not be shown";
    }
    // For the cases that expect no error the loop above has nothing to check, so this comparison
    // alone decides them.
    EXPECT_EQ(paths, c.errors);
  }
  // The default is the oldest host's answer.
  EXPECT_TRUE(schema::HasErrors(schema::ValidateResourceConfig(r_, with_both)));
}

TEST_F(WriteOnlyTest, ConflictingAttributesAreRefusedTogether) {
  // The capability is switched on so that the refusal of write-only values does not mix its own
  // errors with the conflicts.
  schema::HostCapabilities host{.write_only_attributes = true};
  const Value both =
      Obj({{"name", Str("s")},
           {"template", Template({{"password", Str("a")}, {"password_wo", Str("b")}})}});
  std::vector<std::string> summaries;
  for (const schema::Diagnostic& d : schema::ValidateResourceConfig(r_, both, host))
    summaries.push_back(d.summary);
  // One error for each side, because each attribute names the other in conflicts_with.
  EXPECT_EQ(summaries, (std::vector<std::string>{
                           R"("template.0.password": conflicts with template.0.password_wo)",
                           R"("template.0.password_wo": conflicts with template.0.password)"}));

  // One of them, or one still unknown, is fine.
  for (const Value& ok :
       {Obj({{"name", Str("s")}, {"template", Template({{"password", Str("a")}})}}),
        Obj({{"name", Str("s")},
             {"template",
              Template({{"password", Value::Unknown()}, {"password_wo", Str("b")}})}})}) {
    // An unknown password may still turn out to be null, in which case there is no conflict;
    // refusing it at this point would reject valid configurations.
    EXPECT_TRUE(schema::ValidateResourceConfig(r_, ok, host).empty()) << ok.DebugString();
  }
}

// An ephemeral resource whose open callback records its inputs and fails on request, when the
// server_uuid is missing. As above, the callback keeps the pointer, so the caller's vector must
// outlive the resource.
schema::EphemeralResource Console(std::vector<std::string>* seen) {
  schema::EphemeralResource e;
  Attribute server = String().Required().Validate(schema::NoZeroValues());
  e.schema["server_uuid"] = server;
  Attribute zone = String().Optional().Default(Str("a"));
  e.schema["zone"] = zone;
  Attribute token = String().Computed().Sensitive();
  e.schema["console_token"] = token;
  e.open = [seen](schema::ResourceData& d, const schema::Meta& meta) {
    // The zone is read here to show that the default is filled in before open runs. The any_cast
    // throws unless the meta holds a std::string, so a test that opens this resource has to pass
    // one.
    seen->push_back("open " + d.GetString("server_uuid") + " " + d.GetString("zone") + " " +
                    std::any_cast<std::string>(meta));
    if (d.GetString("server_uuid") == "missing") return nv::Error::Failure("no such server");
    return d.Set("console_token", Str("tok-" + d.GetString("server_uuid")));
  };
  return e;
}

TEST(EphemeralTest, OpenReturnsTheConfigurationWithTheComputedValues) {
  std::vector<std::string> seen;
  const schema::EphemeralResource e = Console(&seen);
  schema::StateResult opened = schema::OpenEphemeral(e, Obj({{"server_uuid", Str("srv-1")}}),
                                                     schema::Meta(std::string("m")));
  ASSERT_FALSE(schema::HasErrors(opened.diags));
  // The whole object is compared, so an added id or a missing default would fail the test.
  EXPECT_EQ(opened.state, Obj({{"server_uuid", Str("srv-1")},
                               {"zone", Str("a")},
                               {"console_token", Str("tok-srv-1")}}));
  EXPECT_EQ(seen, std::vector<std::string>{"open srv-1 a m"});
}

TEST(EphemeralTest, OpenFailureIsAnErrorWithNoResult) {
  std::vector<std::string> seen;
  const schema::EphemeralResource e = Console(&seen);
  schema::StateResult opened = schema::OpenEphemeral(e, Obj({{"server_uuid", Str("missing")}}),
                                                     schema::Meta(std::string("m")));
  // The message of the callback's error becomes the summary of one diagnostic, and the partly
  // known values are not returned with it.
  ASSERT_EQ(opened.diags.size(), 1u);
  EXPECT_EQ(opened.diags[0].summary, "no such server");
  EXPECT_TRUE(opened.state.IsNull());
}

TEST(EphemeralTest, ValidationUsesTheSchemaWithoutAnIdentifier) {
  std::vector<std::string> seen;
  const schema::EphemeralResource e = Console(&seen);
  EXPECT_TRUE(schema::ValidateEphemeralResourceConfig(e, Obj({{"server_uuid", Str("s")}})).empty());
  const struct {
    Value config;
    std::string error;
  } cases[] = {
      {Obj({}), R"("server_uuid": required field is not set)"},
      {Obj({{"server_uuid", Str("")}}), "server_uuid must not be empty"},
      {Obj({{"server_uuid", Str("s")}, {"id", Str("x")}}), R"("id": invalid or unknown key)"},
      {Obj({{"server_uuid", Str("s")}, {"console_token", Str("x")}}),
       R"("console_token": this field cannot be set)"},
  };
  for (const auto& c : cases) {
    schema::Diagnostics diags = schema::ValidateEphemeralResourceConfig(e, c.config);
    // Each case breaks a single rule and must give a single error. A missing server_uuid and an
    // empty one are told apart: the first fails as required, the second in the NoZeroValues
    // validator.
    ASSERT_EQ(diags.size(), 1u) << c.config.DebugString();
    EXPECT_EQ(diags[0].summary, c.error);
  }
  // Validation must not open anything, so the callback has left no line.
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace nv::schema_test
