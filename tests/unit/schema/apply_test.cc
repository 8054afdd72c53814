// Apply (create, update, delete and their failures), read (and the object
// gone), import, data-source read, configure and state upgrade.
#include <gtest/gtest.h>

#include "fixture.h"
#include "schema/describe_value.h"
#include "schema/engine.h"
#include "schema/resource_data.h"
#include "util/log.h"

namespace nv::schema_test {
namespace {

// Log of the callbacks a test has triggered, in call order, one "verb:detail" entry for each run.
// Callbacks write to it through a raw pointer, so it has to outlive the resources built around it.
struct Calls {
  std::vector<std::string> seen;
};

// Builds the fixture resource with four callbacks that log themselves and then return the given
// error. The lambdas capture by copy, so the error and the flag live inside the resource while the
// log stays shared with the test. A default Error is ok, so leaving out the argument gives
// callbacks that succeed.
schema::Resource Recording(Calls* calls, nv::Error fail = {}, bool set_id_before_fail = false) {
  schema::Resource r = ServerLike();
  // The any_cast throws when meta does not hold a std::string, so a test that lets this create run
  // must pass Meta(std::string(...)). The other callbacks ignore meta and work with an empty one.
  r.create = [=](schema::ResourceData& d, const schema::Meta& meta) {
    calls->seen.push_back("create:" + std::any_cast<std::string>(meta));
    // Stands for a create that got an identifier and then failed. The order matters: the engine
    // can keep the object only if the id is set before the error returns.
    if (set_id_before_fail) d.SetId("half-made");
    if (!fail.ok()) return fail;
    // On success the id and the price are set but power is not, which leaves a planned unknown for
    // the engine to resolve.
    d.SetId("srv-1");
    return d.Set("price", Value::Float(1.0));
  };
  r.update = [=](schema::ResourceData& d, const schema::Meta&) {
    // Logs the name the callback sees, which is the planned one: a change from "old" to "a" logs
    // "update:a". The price is set before the result is returned, so a failing update has still
    // changed one attribute.
    calls->seen.push_back("update:" + d.GetString("name"));
    (void)d.Set("price", Value::Float(3.0));
    return fail;
  };
  r.del = [=](schema::ResourceData& d, const schema::Meta&) {
    calls->seen.push_back("delete:" + d.Id());
    return fail;
  };
  r.read = [=](schema::ResourceData& d, const schema::Meta&) {
    calls->seen.push_back("read:" + d.Id());
    // An empty identifier is how a read callback reports that the object no longer exists. It
    // returns no error for that.
    if (d.Id() == "gone") d.SetId("");
    return fail;
  };
  return r;
}

// The planned object for a server named "a" with one core. With the default unknown id it fits a
// create; an update passes the stored id instead. Power and price stay unknown, as values that the
// provider may fill in during the apply.
Value Planned(Value id = Value::Unknown()) {
  return Obj({{"id", id},
              {"name", Str("a")},
              {"cores", Value::Int(1)},
              {"power", Value::Unknown()},
              {"price", Value::Unknown()}});
}

// The three planned unknowns end in two ways: id and price take what the callback set, and power,
// which it left alone, becomes null. A state with an unknown left in it would fail the last check.
TEST(Apply, CreateRunsCreateAndNullsLeftoverUnknowns) {
  Calls calls;
  // A null prior value with a non-null plan selects create. The string in meta comes back in the
  // log entry, which shows that it reached the callback.
  schema::StateResult r =
      schema::Apply(Recording(&calls), Value(), Planned(), schema::Meta(std::string("m")));
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"create:m"}));
  ASSERT_TRUE(r.diags.empty());
  EXPECT_EQ(r.state.AsMap().at("id"), Str("srv-1"));
  EXPECT_EQ(r.state.AsMap().at("price"), Value::Float(1.0));
  EXPECT_TRUE(r.state.AsMap().at("power").IsNull());
  EXPECT_TRUE(r.state.IsWhollyKnown());
}

// Whether a failed create leaves a state depends on the identifier alone. With one, the object is
// kept so that it can still be tracked; without one, there is nothing to refer to and the state is
// null.
TEST(Apply, FailedCreateKeepsAnObjectThatHasAnIdentifier) {
  Calls calls;
  schema::StateResult kept =
      schema::Apply(Recording(&calls, nv::Error::Failure("wait failed"), true), Value(), Planned(),
                    schema::Meta(std::string("m")));
  // This has to be an ASSERT, because the next check indexes diags[0] and must not run on an empty
  // list.
  ASSERT_EQ(kept.diags.size(), 1u);
  // The error names the object by its name and the identifier it got.
  EXPECT_EQ(kept.diags[0].summary, "\"a\" (half-made): wait failed");
  EXPECT_EQ(kept.state.AsMap().at("id"), Str("half-made"));

  // The flag is left at false here, so the callback returns its error before any SetId.
  schema::StateResult dropped = schema::Apply(Recording(&calls, nv::Error::Failure("refused")),
                                              Value(), Planned(), schema::Meta(std::string("m")));
  ASSERT_EQ(dropped.diags.size(), 1u);
  EXPECT_EQ(dropped.diags[0].summary, "\"a\": refused");  // no identifier yet
  EXPECT_TRUE(dropped.state.IsNull());
}

// A successful update takes the name from the plan and the price from the callback. A failed one
// starts from the prior object instead, yet keeps what the callback had already set.
TEST(Apply, UpdateAndItsFailureKeepTheStoredValues) {
  Calls calls;
  const Value prior = Obj({{"id", Str("srv-1")},
                           {"name", Str("old")},
                           {"cores", Value::Int(1)},
                           {"price", Value::Float(1.0)}});
  // The known id replaces the unknown default, because an update works on an object that already
  // has one.
  Value planned = Planned(Str("srv-1"));
  schema::StateResult ok = schema::Apply(Recording(&calls), prior, planned, schema::Meta());
  EXPECT_EQ(calls.seen.back(), "update:a");
  EXPECT_EQ(ok.state.AsMap().at("name"), Str("a"));
  EXPECT_EQ(ok.state.AsMap().at("price"), Value::Float(3.0));

  // Same prior and plan as above, with only the callback's result changed. The name therefore
  // falls back from "a" to "old", while the price still moves from 1.0 to 3.0.
  schema::StateResult failed =
      schema::Apply(Recording(&calls, nv::Error::Failure("boom")), prior, planned, schema::Meta());
  ASSERT_EQ(failed.diags.size(), 1u);
  EXPECT_EQ(failed.state.AsMap().at("name"), Str("old"));          // the change did not happen
  EXPECT_EQ(failed.state.AsMap().at("price"), Value::Float(3.0));  // but what the callback set did
}

// A null plan with a non-null prior selects delete. Success yields a null state, and failure
// returns the prior object whole, so that the delete can be tried again.
TEST(Apply, DeleteAndFailedDelete) {
  Calls calls;
  const Value prior = Obj({{"id", Str("srv-1")}, {"name", Str("a")}});
  schema::StateResult ok = schema::Apply(Recording(&calls), prior, Value(), schema::Meta());
  // With no planned object to take it from, the identifier the callback sees comes from the prior
  // state.
  EXPECT_EQ(calls.seen.back(), "delete:srv-1");
  EXPECT_TRUE(ok.state.IsNull());
  EXPECT_TRUE(ok.diags.empty());
  schema::StateResult failed =
      schema::Apply(Recording(&calls, nv::Error::Failure("busy")), prior, Value(), schema::Meta());
  EXPECT_EQ(failed.state, prior);
  EXPECT_TRUE(schema::HasErrors(failed.diags));
}

// Covers the three outcomes of a read: the callback empties the id and the state becomes null, it
// changes nothing and the stored values stay, or it fails and the stored object is returned
// untouched.
TEST(Read, GoneClearsTheObjectAndErrorsKeepIt) {
  Calls calls;
  const Value gone = Obj({{"id", Str("gone")}, {"name", Str("a")}});
  EXPECT_TRUE(schema::Read(Recording(&calls), gone, schema::Meta()).state.IsNull());
  const Value here = Obj({{"id", Str("here")}, {"name", Str("a")}});
  schema::StateResult read = schema::Read(Recording(&calls), here, schema::Meta());
  // The callback sets no attribute, so this name can only come from the stored object.
  EXPECT_EQ(read.state.AsMap().at("name"), Str("a"));
  // Of the four arguments to the request error, the last is the text that shows up in the summary,
  // after the object's name and id.
  schema::StateResult failed = schema::Read(
      Recording(&calls, nv::Error::Request(500, "x", "y", "[Error] 500")), here, schema::Meta());
  EXPECT_EQ(failed.state, here);
  ASSERT_EQ(failed.diags.size(), 1u);
  EXPECT_EQ(failed.diags[0].summary, "\"a\" (here): [Error] 500");
}

// In a run of many objects, every callback error says which one failed:
// kind, name and identifier, as far as they are known.
TEST(Apply, CallbackErrorsNameTheirObject) {
  Calls calls;
  schema::Resource r = Recording(&calls, nv::Error::Failure("[Error] statuscode 500 returned: x"));
  // The fixture leaves type_name empty, which is why messages in the other tests start with the
  // name. Setting it puts the kind in front.
  r.type_name = "norvane_server";
  const Value prior = Obj({{"id", Str("srv-1")}, {"name", Str("web \"1\"")}});
  // An empty name counts as no name: the message goes from the kind straight to the id, without a
  // pair of empty quotes.
  const Value unnamed = Obj({{"id", Str("srv-2")}, {"name", Str("")}});
  // The initialisers run the engine themselves, so each row already holds its result when the loop
  // starts. The update row expects the planned name "a", not the stored one, while delete and read
  // have only the stored name to use. Quotes inside a name come out escaped with a backslash.
  struct Case {
    const char* what;
    schema::StateResult result;
    std::string want;
  } cases[] = {
      {"delete", schema::Apply(r, prior, Value(), schema::Meta()),
       "norvane_server \"web \\\"1\\\"\" (srv-1): [Error] statuscode 500 returned: x"},
      {"update", schema::Apply(r, prior, Planned(Str("srv-1")), schema::Meta()),
       "norvane_server \"a\" (srv-1): [Error] statuscode 500 returned: x"},
      {"read", schema::Read(r, prior, schema::Meta()),
       "norvane_server \"web \\\"1\\\"\" (srv-1): [Error] statuscode 500 returned: x"},
      {"create", schema::Apply(r, Value(), Planned(), schema::Meta(std::string("m"))),
       "norvane_server \"a\": [Error] statuscode 500 returned: x"},
      {"no name", schema::Apply(r, unnamed, Value(), schema::Meta()),
       "norvane_server (srv-2): [Error] statuscode 500 returned: x"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.result.diags.size(), 1u) << c.what;
    EXPECT_EQ(c.result.diags[0].summary, c.want) << c.what;
  }
}

// While a callback runs, its log lines end with its object, read afresh for
// each line (a create learns its id on the way); other lines name nothing.
TEST(Apply, CallbackLogLinesNameTheirObject) {
  std::vector<std::string> lines;
  // The sink is global and holds a reference to the local vector, so it has to be removed before
  // this test returns.
  nv::SetLogEntrySink([&lines](const nv::LogEntry& e) { lines.emplace_back(e.text); });
  schema::Resource r = ServerLike();
  r.type_name = "norvane_server";
  // The two log calls sit on either side of SetId. The planned id is unknown at the first, so that
  // line carries the name alone; the second adds "id srv-9".
  r.create = [](schema::ResourceData& d, const schema::Meta&) {
    nv::Log("[DEBUG] POST");
    d.SetId("srv-9");
    nv::Log("[DEBUG] GET");
    return nv::Error();
  };
  r.read = [](schema::ResourceData&, const schema::Meta&) {
    nv::Log("[WARN] read");
    return nv::Error();
  };
  // A data source with neither a name nor an id when its callback logs. The line then falls back
  // on the configured resource_id, which gives "norvane_storage st-1".
  schema::Resource ds;
  ds.type_name = "norvane_storage";
  ds.schema["resource_id"] = String().Required();
  ds.read = [](schema::ResourceData& d, const schema::Meta&) {
    nv::Log("[DEBUG] look-up");
    d.SetId(d.GetString("resource_id"));
    return nv::Error();
  };
  (void)schema::Apply(r, Value(), Planned(), schema::Meta());
  (void)schema::Read(r, Obj({{"id", Str("srv-2")}, {"name", Str("")}}), schema::Meta());
  (void)schema::ReadDataSource(ds, Obj({{"resource_id", Str("st-1")}}), schema::Meta());
  // Logged after the last callback has returned. It must come out without a suffix, which shows
  // that the engine clears the current object again.
  nv::Log("[DEBUG] outside");
  nv::SetLogEntrySink(nullptr);
  const std::vector<std::string> want = {
      "[DEBUG] POST (for norvane_server \"a\")",
      "[DEBUG] GET (for norvane_server \"a\", id srv-9)",
      "[WARN] read (for norvane_server srv-2)",
      "[DEBUG] look-up (for norvane_storage st-1)",
      "[DEBUG] outside",
  };
  // Comparing the whole vector also checks the order and that the engine logs nothing of its own
  // during these calls.
  EXPECT_EQ(lines, want);
}

// Import yields a state that holds the given id and leaves the rest null, even the required name.
// The fixture has no read callback, so the values cannot come from one.
TEST(Import, PassesTheIdentifierThrough) {
  schema::StateResult r = schema::Import(ServerLike(), "norvane_server", "abc");
  ASSERT_TRUE(r.diags.empty());
  EXPECT_EQ(r.state.AsMap().at("id"), Str("abc"));
  EXPECT_TRUE(r.state.AsMap().at("name").IsNull());
  schema::Resource not_importable = ServerLike();
  // Clearing the flag on a second resource is enough to turn the same import into an error.
  not_importable.importable = false;
  EXPECT_TRUE(schema::HasErrors(schema::Import(not_importable, "t", "abc").diags));
}

TEST(ReadDataSource, SetsIdentifierAndKeepsConfig) {
  schema::Resource ds;
  // The schema declares no "id", yet the result below has one: the engine adds that attribute to
  // what a resource or data source declares.
  ds.schema["resource_id"] = String().Required();
  ds.read = [](schema::ResourceData& d, const schema::Meta&) {
    if (d.GetString("resource_id") == "missing")
      return nv::Error::Request(404, "", "", "not found");
    d.SetId("uuid-" + d.GetString("resource_id"));
    return nv::Error();
  };
  // The configured resource_id is carried into the state although the callback sets nothing but
  // the id.
  schema::StateResult r =
      schema::ReadDataSource(ds, Obj({{"resource_id", Str("x")}}), schema::Meta());
  EXPECT_EQ(r.state.AsMap().at("id"), Str("uuid-x"));
  EXPECT_EQ(r.state.AsMap().at("resource_id"), Str("x"));
  schema::StateResult missing =
      schema::ReadDataSource(ds, Obj({{"resource_id", Str("missing")}}), schema::Meta());
  ASSERT_EQ(missing.diags.size(), 1u);
  // This data source has no type_name, and its object has no name or id, so the summary is the
  // bare error text.
  EXPECT_EQ(missing.diags[0].summary, "not found");
}

// Configure fills unset attributes from their default functions, then checks the required ones,
// and calls the provider's callback only if that check passes.
TEST(Configure, AppliesEnvironmentDefaultsAndRejectsMissingRequired) {
  schema::Provider p;
  schema::Attribute uuid = String().Required();
  // With no fallback value, an unset variable leaves the attribute missing. The test depends on
  // both UNSET variables being absent from the environment it runs in.
  uuid.default_func = schema::EnvDefaultFunc("NV_TEST_UUID_UNSET_VAR", std::nullopt);
  p.schema["uuid"] = uuid;
  schema::Attribute url = String().Required();
  url.default_func = schema::EnvDefaultFunc("NV_TEST_URL_UNSET_VAR", Str("https://api.example"));
  p.schema["api_url"] = url;
  // Joins both settings into the meta value, so one string comparison shows what the callback
  // received for each.
  p.configure = [](schema::ResourceData& d, schema::Meta* meta) {
    *meta = d.GetString("uuid") + "@" + d.GetString("api_url");
    return nv::Error();
  };
  // Both attributes are null, but api_url has a fallback, so just uuid is reported. The empty meta
  // shows that the callback did not run.
  schema::ConfigureResult missing =
      schema::Configure(p, Obj({{"uuid", Value()}, {"api_url", Value()}}));
  ASSERT_EQ(missing.diags.size(), 1u);
  EXPECT_EQ(missing.diags[0].summary, "\"uuid\": required field is not set");
  EXPECT_FALSE(missing.meta.has_value());

  schema::ConfigureResult ok =
      schema::Configure(p, Obj({{"uuid", Str("u")}, {"api_url", Value()}}));
  ASSERT_TRUE(ok.diags.empty());
  EXPECT_EQ(std::any_cast<std::string>(ok.meta), "u@https://api.example");

  setenv("NV_TEST_UUID_SET_VAR", "from-env", 1);
  // The change goes to the copy inside p.schema; the local uuid attribute is no longer connected
  // to it.
  p.schema["uuid"].default_func = schema::EnvDefaultFunc("NV_TEST_UUID_SET_VAR", std::nullopt);
  // Attributes absent from the configuration are treated like the null ones above, so both
  // defaults apply.
  schema::ConfigureResult env = schema::Configure(p, Obj({}));
  ASSERT_TRUE(env.diags.empty());
  EXPECT_EQ(std::any_cast<std::string>(env.meta), "from-env@https://api.example");
  setenv("NV_TEST_UUID_SET_VAR", "", 1);  // empty counts as unset
  EXPECT_TRUE(schema::HasErrors(schema::Configure(p, Obj({})).diags));
}

// Stored JSON is fitted to the current schema: text becomes a number or a boolean where the schema
// asks for one, attributes the schema lacks are dropped, and those the JSON lacks become null.
TEST(UpgradeState, ReadsJsonDropsStaleAttributesAndConvertsText) {
  schema::RawState raw;
  raw.json = R"({"id":"srv-1","name":"a","cores":"4","power":"true","gone_attr":1,
                 "labels":["b","a"],"storage":[{"object_uuid":"z","bootdevice":false,"capacity":10}]})";
  schema::StateResult r = schema::UpgradeState(ServerLike(), raw);
  // The streamed text is evaluated only if the assertion fails, so diags[0] is not read when the
  // list is empty.
  ASSERT_TRUE(r.diags.empty()) << r.diags[0].summary;
  EXPECT_EQ(r.state.AsMap().at("cores"), Value::Int(4));
  EXPECT_EQ(r.state.AsMap().at("power"), Value::Bool(true));
  EXPECT_EQ(r.state.AsMap().count("gone_attr"), 0u);
  // Labels are a set, so the stored order b, a makes no difference to the comparison.
  EXPECT_EQ(r.state.AsMap().at("labels"), Value::Set({Str("a"), Str("b")}));
  EXPECT_TRUE(r.state.AsMap().at("ipv4").IsNull());

  raw.json = "{not json";
  EXPECT_TRUE(schema::HasErrors(schema::UpgradeState(ServerLike(), raw).diags));
}

// Messages about a stored value that does not fit reach the host's output
// and logs, so they name where and what kind, never a secret: the template
// block holds the sensitive password.
TEST(UpgradeState, AStateThatDoesNotFitIsReportedWithoutItsSecrets) {
  struct Case {
    const char* json;
    const char* want;
  };
  // The first row matters most: the map that holds the password is itself of the wrong kind, so
  // the message may name the kind but not print the value. Cores is not sensitive, and its message
  // does quote "four".
  const Case cases[] = {
      {R"({"template":{"template_uuid":"t","password":"hunter2-secret"}})",
       "template: expected a list, got a map"},
      {R"({"template":[{"template_uuid":"t","password":["hunter2-secret"]}]})",
       "template.0.password: expected a string, got a list"},
      {R"({"name":["not","a","string"]})", "name: expected a string, got a list"},
      {R"({"cores":"four"})", "cores: expected a number, got \"four\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    schema::RawState raw;
    raw.json = c.json;
    schema::StateResult r = schema::UpgradeState(ServerLike(), raw);
    ASSERT_EQ(r.diags.size(), 1u);
    // Looks for the expected part anywhere in the summary, because the engine puts its own text
    // around it.
    EXPECT_NE(r.diags[0].summary.find(c.want), std::string::npos) << r.diags[0].summary;
    EXPECT_EQ(r.diags[0].summary.find("hunter2"), std::string::npos) << r.diags[0].summary;
  }
  // The same kind of mismatch, a number for a string attribute, described twice: the sensitive
  // attribute gives away just the kind, the ordinary one shows the value.
  schema::Attribute secret = String().Optional().Sensitive();
  EXPECT_EQ(schema::DescribeValue(secret, Value::Int(12345)), "a number (sensitive)");
  EXPECT_EQ(schema::DescribeValue(String().Optional(), Value::Int(7)), "7");
}

// A state that Terraform 0.11 stored reaches a newer host's state upgrade as
// a flat map; the engine reads it with no protocol-4 adapter around.
TEST(UpgradeState, ReadsAFlatMapState) {
  schema::RawState raw;
  // "#" keys hold element counts. The 1234 under labels merely tells set elements apart, while the
  // 0 under template is a list index. All values are text, and the schema decides what each
  // becomes.
  raw.flatmap = {{"id", "srv-1"},
                 {"name", "a"},
                 {"cores", "2"},
                 {"power", "true"},
                 {"price", "1.5"},
                 {"labels.#", "1"},
                 {"labels.1234", "web"},
                 {"template.#", "1"},
                 {"template.0.template_uuid", "t-1"},
                 {"gone_attribute", "dropped"}};
  schema::StateResult r = schema::UpgradeState(ServerLike(), raw);
  ASSERT_TRUE(r.diags.empty()) << r.diags[0].summary;
  const auto& m = r.state.AsMap();
  EXPECT_EQ(m.at("id"), Str("srv-1"));
  EXPECT_EQ(m.at("cores"), Value::Int(2));
  EXPECT_EQ(m.at("power"), Value::Bool(true));
  EXPECT_EQ(m.at("price"), Value::Float(1.5));
  EXPECT_EQ(m.at("labels"), Value::Set({Str("web")}));
  EXPECT_EQ(m.at("template").AsElements().at(0).AsMap().at("template_uuid"), Str("t-1"));
  EXPECT_TRUE(m.at("ipv4").IsNull());
  EXPECT_EQ(m.count("gone_attribute"), 0u);
}

TEST(UpgradeState, RefusesAFlatMapThatDoesNotFit) {
  // One row fails on a scalar that is no number, the other on a collection's count. Both must stop
  // the whole upgrade and not just lose that attribute.
  const std::map<std::string, std::string> bad[] = {
      {{"id", "srv-1"}, {"cores", "four"}},
      {{"id", "srv-1"}, {"labels.#", "lots"}},
  };
  for (const auto& flat : bad) {
    schema::RawState raw;
    raw.flatmap = flat;
    schema::StateResult r = schema::UpgradeState(ServerLike(), raw);
    ASSERT_EQ(r.diags.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the prefix is left open.
    EXPECT_EQ(r.diags[0].summary.rfind("cannot read the stored state: ", 0), 0u)
        << r.diags[0].summary;
    EXPECT_TRUE(r.state.IsNull());
  }
}

// A value not known at plan was not validated then: the apply checks the
// configuration, now known, before any callback can send it.
TEST(Apply, ValidatesTheConfigurationBeforeAnyCallback) {
  Calls calls;
  // Breaks the fixture's minimum of one core. The configuration goes in as an extra argument of
  // Apply; tests that use the shorter call do not supply one.
  const Value config = Obj({{"name", Str("a")}, {"cores", Value::Int(0)}});
  const Value planned = Obj({{"id", Value::Unknown()},
                             {"name", Str("a")},
                             {"cores", Value::Int(0)},
                             {"power", Value::Unknown()},
                             {"price", Value::Unknown()}});
  schema::StateResult created =
      schema::Apply(Recording(&calls), Value(), planned, config, schema::Meta(std::string("m")));
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_TRUE(created.state.IsNull());
  ASSERT_EQ(created.diags.size(), 1u);
  EXPECT_EQ(created.diags[0].summary, "expected cores to be at least (1), got 0");

  // An update that fails the check keeps the stored object as it was.
  const Value stored = Obj({{"id", Str("srv-1")},
                            {"name", Str("a")},
                            {"cores", Value::Int(2)},
                            {"power", Value::Bool(true)},
                            {"price", Value::Float(1.0)}});
  Value upd = Obj({{"id", Str("srv-1")},
                   {"name", Str("a")},
                   {"cores", Value::Int(0)},
                   {"power", Value::Bool(true)},
                   {"price", Value::Float(1.0)}});
  // The configuration with 0 cores is used again, now against a stored object. The result must
  // equal that object exactly, with its 2 cores.
  schema::StateResult updated =
      schema::Apply(Recording(&calls), stored, upd, config, schema::Meta(std::string("m")));
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_EQ(updated.state, stored);
  EXPECT_FALSE(updated.diags.empty());

  // A valid configuration goes through.
  const Value good = Obj({{"name", Str("a")}, {"cores", Value::Int(1)}});
  schema::StateResult ok =
      schema::Apply(Recording(&calls), Value(), Planned(), good, schema::Meta(std::string("m")));
  EXPECT_TRUE(ok.diags.empty());
  // The log is shared by the three applies, so a single entry also proves that the two refused
  // ones reached no callback.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"create:m"}));
}

// A change of the timeouts alone concerns this provider's waits only: no
// callback runs, and the new state holds the new timeouts.
TEST(Apply, TimeoutsAloneCallNoUpdate) {
  Calls calls;
  schema::Resource r = Recording(&calls);
  r.timeouts[schema::Operation::kDelete] = std::chrono::minutes(3);
  const Value stored = Obj({{"id", Str("srv-1")},
                            {"name", Str("a")},
                            {"cores", Value::Int(2)},
                            {"power", Value::Bool(true)},
                            {"price", Value::Float(1.0)},
                            {"timeouts", Value()}});
  // Starts from a copy of the stored values so that the timeouts are the one difference. Planned()
  // would not do here, since its unknown power and price would count as changes too.
  std::map<std::string, Value> m = stored.AsMap();
  m["timeouts"] = Obj({{"delete", Str("9m")}});
  const Value planned = Obj(m);
  schema::StateResult out = schema::Apply(r, stored, planned, schema::Meta(std::string("m")));
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_TRUE(out.diags.empty());
  EXPECT_EQ(out.state.AsMap().at("timeouts"), Obj({{"delete", Str("9m")}}));
  // With anything else changed, the update runs.
  m["cores"] = Value::Int(3);
  (void)schema::Apply(r, stored, Obj(m), schema::Meta(std::string("m")));
  // Exactly one entry for two applies: the timeouts-only change added none, and the change of
  // cores from 2 to 3 added this one.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"update:a"}));
}

}  // namespace
}  // namespace nv::schema_test
