// Validation with attribute paths, the framework validators, and durations.
#include <gtest/gtest.h>

#include "fixture.h"
#include "schema/duration.h"
#include "schema/engine.h"

namespace nv::schema_test {
namespace {

using schema::PathString;

// Configs are checked against a schema, and the resulting diagnostics are compared as pairs of
// path and summary text. Valid gives a small config that passes, and its argument adds or replaces
// entries, so a case built on it can break one thing at a time. Smaller schemas built in place
// cover validator warnings and groups where exactly one key must be given. The last test covers
// the duration parser, whose syntax the timeouts entries must follow.
Value Valid(std::map<std::string, Value> over = {}) {
  std::map<std::string, Value> m = {{"name", Str("a")}, {"cores", Value::Int(1)}};
  for (auto& [k, v] : over) m[k] = v;
  return Obj(m);
}

Value Disk(const std::string& uuid) { return Obj({{"object_uuid", Str(uuid)}}); }

// An empty errors list means that no diagnostics may come back, warnings included.
struct ValidateCase {
  const char* name;
  Value config;
  std::vector<std::pair<std::string, std::string>> errors;  // (path, summary)
};

TEST(Validate, Table) {
  // A value of the wrong kind yields just the kind error, so the minimum is not tried on "many".
  // The three disks need different ids, as equal blocks would merge in the set and the count of 3
  // would not be reached.
  const std::vector<ValidateCase> cases = {
      {"valid", Valid(), {}},
      {"missing required",
       Obj({{"cores", Value::Int(1)}}),
       {{"name", "\"name\": required field is not set"}}},
      {"empty name", Valid({{"name", Str("")}}), {{"name", "name must not be empty"}}},
      {"cores below minimum",
       Valid({{"cores", Value::Int(0)}}),
       {{"cores", "expected cores to be at least (1), got 0"}}},
      {"wrong kind",
       Valid({{"cores", Str("many")}}),
       {{"cores", "cores: expected an integer, got a string"}}},
      {"unknown values are not validated",
       Valid({{"name", Value::Unknown()}, {"cores", Value::Unknown()}}),
       {}},
      {"too many blocks",
       Valid({{"storage", Value::Set({Disk("a"), Disk("b"), Disk("c")})}}),
       {{"storage", "storage: attribute supports 2 item maximum, config has 3 declared"}}},
      {"required attribute inside a list block",
       Valid({{"template", Value::List({Obj({{"password", Str("p")}})})}}),
       {{"template.0.template_uuid", "\"template.0.template_uuid\": required field is not set"}}},
      {"computed-only attribute set",
       Valid({{"price", Value::Float(1)}}),
       {{"price", "\"price\": this field cannot be set"}}},
      {"attribute the schema lacks",
       Valid({{"bogus", Str("x")}}),
       {{"bogus", "\"bogus\": invalid or unknown key"}}},
      {"bad duration",
       Valid({{"timeouts", Obj({{"delete", Str("3 minutes")}})}}),
       {{"timeouts.delete",
         "timeouts.delete: invalid duration \"3 minutes\": write a number and a unit, such as "
         "\"90s\", \"3m\" or \"1h30m\""}}},
      {"good duration", Valid({{"timeouts", Obj({{"delete", Str("1h30m")}})}}), {}},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Diagnostics diags = schema::ValidateResourceConfig(ServerLike(), c.config);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : diags) {
      EXPECT_EQ(d.severity, schema::Diagnostic::Severity::kError);
      got.emplace_back(PathString(d.path), d.summary);
    }
    // Comparing whole lists also catches an extra diagnostic or a changed order, not just a
    // missing one.
    EXPECT_EQ(got, c.errors);
  }
}

TEST(Validate, SetElementPathsEndInASetStep) {
  // The one storage block is empty, so its required object_uuid is missing. The path has three
  // steps: storage, the element, the attribute. The middle one has its own kind because set
  // elements are not addressed by position.
  schema::Diagnostics diags =
      schema::ValidateResourceConfig(ServerLike(), Valid({{"storage", Value::Set({Obj({})})}}));
  ASSERT_EQ(diags.size(), 1u);
  ASSERT_EQ(diags[0].path.size(), 3u);
  EXPECT_EQ(diags[0].path[1].kind, schema::PathStep::Kind::kSetElement);
  EXPECT_EQ(diags[0].path[2].name, "object_uuid");
}

TEST(Validate, ValidatorWarningsAreWarnings) {
  schema::Resource r;
  schema::Attribute a = String().Optional();
  // The validator receives the attribute's key along with the value, so it can name the attribute
  // in its text.
  a.validate = [](const Value& v, std::string_view key) {
    schema::ValidationResult res;
    res.warnings.push_back(std::string(key) + " is " + v.AsString());
    return res;
  };
  r.schema["zone"] = a;
  schema::Diagnostics diags = schema::ValidateResourceConfig(r, Obj({{"zone", Str("c")}}));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].severity, schema::Diagnostic::Severity::kWarning);
  EXPECT_EQ(diags[0].summary, "zone is c");
  // Warnings alone do not make a config invalid.
  EXPECT_FALSE(schema::HasErrors(diags));
}

// The look-up keys of a data source: one of the three, at top level and in
// a nested block alike. A key still unknown at validation may be the one.
TEST(Validate, ExactlyOneOfAGroup) {
  const std::vector<std::string> group = {"resource_id", "name", "ip"};
  schema::SchemaMap keys;
  for (const std::string& k : group) {
    schema::Attribute a = String().Optional().Computed();
    // Every member carries the full group, itself included, yet a broken group must be reported
    // once, not once for each member.
    a.exactly_one_of = group;
    keys[k] = a;
  }
  schema::Resource r;
  r.schema = keys;
  schema::Attribute nested = AttributeBuilder(Type::kList).Optional();
  auto block = std::make_shared<schema::Block>();
  // The block reuses the same attributes, so the group's names are read relative to the block:
  // "name" in here means find.0.name, not the top-level name.
  block->attributes = keys;
  nested.elem_block = block;
  r.schema["find"] = nested;

  // The messages list the keys sorted, not in the order the group declares them.
  const std::string want = "exactly one of ip, name or resource_id must be given";
  const std::string want_nested =
      "exactly one of find.0.ip, find.0.name or find.0.resource_id must be given";
  struct Case {
    const char* name;
    std::map<std::string, Value> config;
    std::vector<std::pair<std::string, std::string>> errors;  // (path, summary)
  };
  // A null counts as not given. An unknown holds back the "none is" error, since it may still get
  // a value, but not the "not both" one: with name and resource_id set, there are too many
  // whatever ip becomes. Errors carry the path of the enclosing object, empty at top level,
  // because no single key is at fault. The nested cases set a top-level name so that only the
  // inner group fails.
  const std::vector<Case> cases = {
      {"one", {{"name", Str("a")}}, {}},
      {"another one", {{"ip", Str("192.0.2.1")}}, {}},
      {"none", {}, {{"", want + ", but none is"}}},
      {"none, the others null",
       {{"ip", Value::Null()}, {"name", Value::Null()}},
       {{"", want + ", but none is"}}},
      {"two",
       {{"name", Str("a")}, {"resource_id", Str("u")}},
       {{"", want + ", not both name and resource_id"}}},
      {"three",
       {{"ip", Str("192.0.2.1")}, {"name", Str("a")}, {"resource_id", Str("u")}},
       {{"", want + ", not all of ip, name and resource_id"}}},
      {"none yet, one unknown", {{"name", Value::Unknown()}}, {}},
      {"one and an unknown", {{"name", Str("a")}, {"ip", Value::Unknown()}}, {}},
      {"two and an unknown",
       {{"name", Str("a")}, {"resource_id", Str("u")}, {"ip", Value::Unknown()}},
       {{"", want + ", not both name and resource_id"}}},
      {"nested block",
       {{"name", Str("a")}, {"find", Value::List({Obj({})})}},
       {{"find.0", want_nested + ", but none is"}}},
      {"nested block with two",
       {{"name", Str("a")},
        {"find", Value::List({Obj({{"ip", Str("192.0.2.1")}, {"name", Str("b")}})})}},
       {{"find.0", want_nested + ", not both find.0.ip and find.0.name"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : schema::ValidateResourceConfig(r, Obj(c.config))) {
      EXPECT_EQ(d.severity, schema::Diagnostic::Severity::kError);
      got.emplace_back(PathString(d.path), d.summary);
    }
    EXPECT_EQ(got, c.errors);
  }
}

TEST(Duration, Table) {
  using std::chrono::milliseconds;
  // nullopt marks text that must be refused. A unit is required except for a bare "0", and a sign
  // is refused even on zero. Parts add up: 1h1m1s1ms is 3661 s and 1 ms. The largest whole hour
  // count is 2562047, about 9.22337e18 ns and just under the int64 limit, and one more hour passes
  // it. That row needs the LL suffix because its product in milliseconds does not fit a 32-bit
  // int.
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"3m", milliseconds(180000)},
      {"90s", milliseconds(90000)},
      {"1h30m", milliseconds(5400000)},
      {"1.5h", milliseconds(5400000)},
      {"250ms", milliseconds(250)},
      {"0", milliseconds(0)},
      {"2h0m0s", milliseconds(7200000)},
      {"", std::nullopt},
      {"3", std::nullopt},
      {"m", std::nullopt},
      {"-3m", std::nullopt},
      {"3 m", std::nullopt},
      {"3x", std::nullopt},
      {"1e3s", std::nullopt},
      {"99999999999999h", std::nullopt},
      // Go's syntax where a hand-written reader and abseil's could part ways.
      {".5s", milliseconds(500)},
      {"1.s", milliseconds(1000)},
      {"1.5s", milliseconds(1500)},
      {"1h1m1s1ms", milliseconds(3661001)},
      {"1500us", milliseconds(1)},
      {"1500\xC2\xB5s", milliseconds(1)},  // micro sign, U+00B5
      {"1500\xCE\xBCs", milliseconds(1)},  // Greek mu, U+03BC
      {"999999ns", milliseconds(0)},       // below a millisecond: cut, not rounded
      {"2562047h", milliseconds(2562047LL * 3600000)},
      {"2562048h", std::nullopt},  // beyond Go's int64 nanoseconds
      {".", std::nullopt},
      {".s", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {"-0", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1d", std::nullopt},
      {"1H", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"\xC2\xB5s", std::nullopt},
      {"1\xC2\xB5", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // An accepted zero and a refusal stay distinct, as an empty optional never equals one that
    // holds 0 ms. The text is printed on failure to show which row broke.
    EXPECT_EQ(schema::ParseDuration(text), want) << text;
  }
}

}  // namespace
}  // namespace nv::schema_test
