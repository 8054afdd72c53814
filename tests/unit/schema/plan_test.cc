// The planner, as one table of cases over a server-like resource.
#include <gtest/gtest.h>

#include "fixture.h"
#include "schema/engine.h"

namespace nv::schema_test {
namespace {

using schema::PathString;

// A configuration as the host sends it: every attribute present, null when
// unset, and blocks as empty lists.
Value Config(std::map<std::string, Value> set) {
  // The starting values spell out every attribute the cases use, so a case names only what its
  // configuration sets.
  std::map<std::string, Value> m = {{"name", Value()},           {"cores", Value()},
                                    {"location", Value()},       {"ipv4", Value()},
                                    {"power", Value()},          {"price", Value()},
                                    {"labels", Value()},         {"id", Value()},
                                    {"storage", Value::Set({})}, {"template", Value::List({})},
                                    {"timeouts", Value()}};
  // An override replaces the whole value under its key; nothing is merged inside a set, list or
  // object.
  for (auto& [k, v] : set) m[k] = v;
  return Obj(m);
}

// One storage element as a plan or a state holds it, with all three attributes given. Capacity is
// a Value rather than a number so that a case can pass Unknown for a disk that has not been
// created yet.
Value Disk(const std::string& uuid, bool boot, Value capacity) {
  return Obj(
      {{"object_uuid", Str(uuid)}, {"bootdevice", Value::Bool(boot)}, {"capacity", capacity}});
}
// The same element as a configuration writes it. Capacity is always null here, as the provider
// computes it, and a null boot means the flag was left out: the cases expect the plan to turn it
// into false, so DiskConfig("a") is planned as Disk("a", false, ...).
Value DiskConfig(const std::string& uuid, Value boot = Value()) {
  return Obj({{"object_uuid", Str(uuid)}, {"bootdevice", boot}, {"capacity", Value()}});
}

// What an apply of the first case stores.
Value Stored(std::map<std::string, Value> over = {}) {
  // These values pair with BaseConfig(): planning one against the other must give no change. A
  // case can therefore override a single attribute and know that any difference comes from it.
  // Changing a value here without its counterpart there breaks most of the table.
  std::map<std::string, Value> m = {
      {"name", Str("a")},
      {"cores", Value::Int(2)},
      {"location", Str("loc-1")},
      {"ipv4", Str("")},
      {"power", Value::Bool(true)},
      {"price", Value::Float(1.5)},
      {"labels", Value::Set({})},
      {"id", Str("srv-1")},
      {"storage", Value::Set({Disk("a", false, Value::Int(10)), Disk("b", true, Value::Int(20))})},
      {"template", Value::List({})},
      {"timeouts", Value()}};
  for (auto& [k, v] : over) m[k] = v;
  return Obj(m);
}

// Goes through Config(), so whatever is not listed here or in the overrides arrives as null, as
// from the host. Location is left null on purpose: the planner must fill in the default "loc-1",
// which is also what Stored() holds.
Value BaseConfig(std::map<std::string, Value> over = {}) {
  std::map<std::string, Value> m = {
      {"name", Str("a")},
      {"cores", Value::Int(2)},
      {"storage", Value::Set({DiskConfig("a"), DiskConfig("b", Value::Bool(true))})}};
  // Since an override replaces the value whole, a case that touches storage has to list both disks
  // again; leaving one out would plan its removal.
  for (auto& [k, v] : over) m[k] = v;
  return Config(m);
}

// One row of the table. A new row needs no code of its own, as the loop in the Table test derives
// every check from these fields.
struct PlanCase {
  const char* name;
  // A null prior makes the case a create; the comparison with the prior is then skipped unless
  // unchanged is set.
  Value prior;
  Value config;
  // Only the attributes named here are compared, so a row can stay silent about the rest. An empty
  // map checks no attribute by itself and leaves the work to the replace and unchanged checks.
  std::map<std::string, Value> expect;  // attributes of the planned object
  // The test sorts both lists before comparing, so a row may give its paths in any order, but a
  // missing, extra or repeated path fails.
  std::vector<std::string> replace;     // dotted replace paths, in order
  // Leaving this false is a check too: with a stored object, the plan must then differ from it.
  bool unchanged = false;               // planned equals prior exactly
};

std::vector<PlanCase> Cases() {
  // The two templates differ only in the password, so a replacement between them can be traced to
  // that one nested attribute, template.0.password, besides the path of the block itself.
  const Value tmpl_cfg =
      Value::List({Obj({{"template_uuid", Str("t1")}, {"password", Str("p1")}})});
  const Value tmpl_cfg2 =
      Value::List({Obj({{"template_uuid", Str("t1")}, {"password", Str("p2")}})});
  // The rows on sets of blocks show how a planned element finds its stored one: by its configured
  // values, not by position. Stored disk "a" has capacity 10 and "b" has 20. Adding "c" keeps 10
  // and 20 and leaves only the capacity of "c" unknown. Turning the boot flag of "b" to false
  // matches no stored element, so its capacity becomes unknown instead of staying 20. Unknown
  // values never match: two elements with unknown ids stay two, although they look alike.
  return {
      {"create fills defaults and leaves computed values unknown",
       Value(),
       Config({{"name", Str("a")},
               {"cores", Value::Int(2)},
               {"storage", Value::Set({DiskConfig("a")})}}),
       {{"name", Str("a")},
        {"location", Str("loc-1")},
        {"power", Value::Unknown()},
        {"price", Value::Unknown()},
        {"id", Value::Unknown()},
        {"ipv4", Value()},
        {"storage", Value::Set({Disk("a", false, Value::Unknown())})}},
       {}},
      {"same configuration plans no change", Stored(), BaseConfig(), {}, {}, true},
      {"in-place update keeps computed and stored values",
       Stored(),
       BaseConfig({{"cores", Value::Int(4)}}),
       {{"cores", Value::Int(4)},
        {"power", Value::Bool(true)},
        {"price", Value::Float(1.5)},
        {"id", Str("srv-1")}},
       {}},
      {"changing a forces-replacement attribute reports its path",
       Stored(),
       BaseConfig({{"location", Str("loc-2")}}),
       {{"location", Str("loc-2")}},
       {"location"}},
      {"optional+computed left out keeps the stored value",
       Stored(),
       BaseConfig({{"power", Value()}}),
       {{"power", Value::Bool(true)}},
       {},
       true},
      {"optional+computed set in configuration takes it",
       Stored(),
       BaseConfig({{"power", Value::Bool(false)}}),
       {{"power", Value::Bool(false)}},
       {}},
      {"stored zero value of an unset optional attribute is no change",
       Stored({{"ipv4", Str("")}}),
       BaseConfig({{"ipv4", Value()}, {"labels", Value()}}),
       {{"ipv4", Str("")}, {"labels", Value::Set({})}},
       {},
       true},
      {"empty list written while nothing is stored is no change",
       Stored({{"labels", Value()}}),
       BaseConfig({{"labels", Value::Set({})}}),
       {{"labels", Value()}},
       {},
       true},
      {"removing a set optional attribute plans null",
       Stored({{"ipv4", Str("10.0.0.1")}}),
       BaseConfig({{"ipv4", Value()}}),
       {{"ipv4", Value()}},
       {}},
      {"labels changed",
       Stored({{"labels", Value::Set({Str("x")})}}),
       BaseConfig({{"labels", Value::Set({Str("y"), Str("x")})}}),
       {{"labels", Value::Set({Str("x"), Str("y")})}},
       {}},
      {"set of blocks: added element gets unknown computed values, matched ones keep theirs",
       Stored(),
       BaseConfig({{"storage", Value::Set({DiskConfig("a"), DiskConfig("b", Value::Bool(true)),
                                           DiskConfig("c")})}}),
       {{"storage", Value::Set({Disk("a", false, Value::Int(10)), Disk("b", true, Value::Int(20)),
                                Disk("c", false, Value::Unknown())})}},
       {}},
      {"set of blocks: element whose configured values changed is matched to nothing",
       Stored(),
       BaseConfig(
           {{"storage", Value::Set({DiskConfig("a"), DiskConfig("b", Value::Bool(false))})}}),
       {{"storage",
         Value::Set({Disk("a", false, Value::Int(10)), Disk("b", false, Value::Unknown())})}},
       {}},
      {"set of blocks: element with a value not known yet borrows nothing",
       Stored(),
       BaseConfig({{"storage", Value::Set({DiskConfig("a"), Obj({{"object_uuid", Value::Unknown()},
                                                                 {"bootdevice", Value::Bool(true)},
                                                                 {"capacity", Value()}})})}}),
       {{"storage",
         Value::Set({Disk("a", false, Value::Int(10)), Obj({{"object_uuid", Value::Unknown()},
                                                            {"bootdevice", Value::Bool(true)},
                                                            {"capacity", Value::Unknown()}})})}},
       {}},
      {"set of blocks: two new blocks whose ids are not known yet stay two",
       Value(),
       Config({{"name", Str("a")},
               {"cores", Value::Int(2)},
               {"storage", Value::Set({Obj({{"object_uuid", Value::Unknown()}}),
                                       Obj({{"object_uuid", Value::Unknown()}})})}}),
       {{"storage", Value::Set({Obj({{"object_uuid", Value::Unknown()},
                                     {"bootdevice", Value::Bool(false)},
                                     {"capacity", Value::Unknown()}}),
                                Obj({{"object_uuid", Value::Unknown()},
                                     {"bootdevice", Value::Bool(false)},
                                     {"capacity", Value::Unknown()}})})}},
       {}},
      {"labels of two ids not known yet stay two",
       Stored({{"labels", Value::Set({Str("x")})}}),
       BaseConfig({{"labels", Value::Set({Value::Unknown(), Value::Unknown()})}}),
       {{"labels", Value::Set({Value::Unknown(), Value::Unknown()})}},
       {}},
      {"a label not known yet is not the stored empty label",
       Stored({{"labels", Value::Set({Str("")})}}),
       BaseConfig({{"labels", Value::Set({Value::Unknown()})}}),
       {{"labels", Value::Set({Value::Unknown()})}},
       {}},
      {"unknown blocks of a forces-replacement attribute may replace",
       Stored(),
       BaseConfig({{"template", Value::Unknown()}}),
       {{"template", Value::Unknown()}},
       {"template"}},
      {"timeouts go as written beside a value not known yet",
       Stored({{"timeouts", Obj({{"delete", Str("5m")}})}}),
       BaseConfig({{"labels", Value::Set({Value::Unknown()})},
                   {"timeouts", Obj({{"delete", Str("9m")}})}}),
       {{"labels", Value::Set({Value::Unknown()})}, {"timeouts", Obj({{"delete", Str("9m")}})}},
       {}},
      {"unknown configured value is planned unknown",
       Stored(),
       BaseConfig({{"name", Value::Unknown()}}),
       {{"name", Value::Unknown()}},
       {}},
      {"unknown forces-replacement value may replace",
       Stored(),
       BaseConfig({{"location", Value::Unknown()}}),
       {{"location", Value::Unknown()}},
       {"location"}},
      {"list block: changed nested forces-replacement attribute",
       Stored({{"template", tmpl_cfg}}),
       BaseConfig({{"template", tmpl_cfg2}}),
       {{"template", tmpl_cfg2}},
       {"template.0.password", "template"}},
      {"list block: same nested values plan no change",
       Stored({{"template", tmpl_cfg}}),
       BaseConfig({{"template", tmpl_cfg}}),
       {},
       {},
       true},
      // The host refuses a plan that differs from the configuration, so
      // the timeouts go as written even alone (the apply then calls nothing).
      {"timeouts added alone go as written",
       Stored(),
       BaseConfig({{"timeouts", Obj({{"delete", Str("5m")}})}}),
       {{"timeouts", Obj({{"delete", Str("5m")}})}},
       {},
       false},
      {"timeouts edited alone go as written",
       Stored({{"timeouts", Obj({{"delete", Str("5m")}})}}),
       BaseConfig({{"timeouts", Obj({{"delete", Str("9m")}})}}),
       {{"timeouts", Obj({{"delete", Str("9m")}})}},
       {},
       false},
      {"timeouts removed alone go as written",
       Stored({{"timeouts", Obj({{"delete", Str("5m")}})}}),
       BaseConfig({{"timeouts", Value()}}),
       {{"timeouts", Value()}},
       {},
       false},
      {"timeouts go with another change as written",
       Stored(),
       BaseConfig({{"cores", Value::Int(4)}, {"timeouts", Obj({{"delete", Str("5m")}})}}),
       {{"cores", Value::Int(4)}, {"timeouts", Obj({{"delete", Str("5m")}})}},
       {}},
      {"timeouts are planned as written on a create",
       Value(),
       Config({{"name", Str("a")},
               {"cores", Value::Int(2)},
               {"timeouts", Obj({{"delete", Str("5m")}})}}),
       {{"timeouts", Obj({{"delete", Str("5m")}})}},
       {}},
  };
}

// Runs each row through the planner and checks it in three steps: the named attributes, the
// replace paths, then the plan as a whole against the prior.
TEST(Plan, Table) {
  const schema::Resource r = ServerLike();
  for (const PlanCase& c : Cases()) {
    // Adds the row's name to every failure below, since all rows share the same lines of code.
    SCOPED_TRACE(c.name);
    schema::PlanResult result = schema::Plan(r, c.prior, c.config);
    // No row expects a diagnostic, so a row that makes the planner warn or fail needs a test of
    // its own.
    EXPECT_TRUE(result.diags.empty());
    for (const auto& [name, want] : c.expect) {
      auto it = result.planned.AsMap().find(name);
      // The check has to be fatal, as the next line dereferences the iterator. It leaves the whole
      // test, so the rows after a missing attribute are not run.
      ASSERT_NE(it, result.planned.AsMap().end()) << name;
      EXPECT_EQ(it->second, want) << name << ": " << it->second.DebugString() << " want "
                                  << want.DebugString();
    }
    std::vector<std::string> replace;
    for (const auto& p : result.requires_replace) replace.push_back(PathString(p));
    // The order in which the planner finds paths is not part of what is checked. The nested
    // template row lists "template.0.password" before "template", and sorting puts the shorter
    // path first on both sides.
    std::sort(replace.begin(), replace.end());
    std::vector<std::string> want_replace = c.replace;
    std::sort(want_replace.begin(), want_replace.end());
    EXPECT_EQ(replace, want_replace);
    // Compares the complete object, so this also catches a change in an attribute that the row
    // does not name, such as a computed price turning unknown.
    if (c.unchanged) {
      EXPECT_EQ(result.planned, c.prior)
          << result.planned.DebugString() << "\nprior " << c.prior.DebugString();
    } else if (!c.prior.IsNull()) {
      // Guards against rows that pass without planning anything: if the configuration changed but
      // the plan still equals the stored object, the update would be lost. A create is left out,
      // as its prior is null.
      EXPECT_NE(result.planned, c.prior);
    }
  }
}

// A set of blocks that does not force replacement as a whole, with an
// attribute inside that does: an element whose replacing value is not known
// yet is a change, even where the stored element holds the zero value.
TEST(Plan, UnknownReplacingValueInsideASetElementReplaces) {
  schema::Resource r;
  auto block = std::make_shared<schema::Block>();
  // Only this nested attribute forces replacement. The set around it is built without ForceNew, so
  // any path reported below must come from looking inside the elements.
  Attribute image = String().Optional().ForceNew();
  block->attributes["image"] = image;
  Attribute disks = AttributeBuilder(Type::kSet).Optional();
  disks.elem_block = block;
  r.schema["disk"] = disks;
  // The stored image is the empty string, the value an unknown could most easily be confused with
  // if the planner compared zero values.
  const Value prior = Obj({{"id", Str("x-1")}, {"disk", Value::Set({Obj({{"image", Str("")}})})}});
  struct Case {
    const char* name;
    Value disks;
    bool replace;
  };
  // The first row is the control: the same known empty string must not replace, which shows that
  // the other two do so because of the unknown value. The third adds a second element to check
  // that equal-looking unknowns neither hide the change nor report it twice.
  const std::vector<Case> cases = {
      {"same known value", Value::Set({Obj({{"image", Str("")}})}), false},
      {"value not known yet", Value::Set({Obj({{"image", Value::Unknown()}})}), true},
      {"two elements not known yet",
       Value::Set({Obj({{"image", Value::Unknown()}}), Obj({{"image", Value::Unknown()}})}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::PlanResult result = schema::Plan(r, prior, Obj({{"id", Value()}, {"disk", c.disks}}));
    std::vector<std::string> replace;
    for (const auto& p : result.requires_replace) replace.push_back(PathString(p));
    // The path is that of the whole set, "disk", with no element or attribute after it, unlike the
    // list block in the table, which reports "template.0.password". Two changed elements must
    // still give this path once, as the list is compared unsorted and with its exact length.
    EXPECT_EQ(replace, c.replace ? std::vector<std::string>{"disk"} : std::vector<std::string>{});
    // Two elements that are both unknown have to stay two in the plan; merging them would plan one
    // disk where the configuration asks for two.
    EXPECT_EQ(result.planned.AsMap().at("disk").AsElements().size(), c.disks.AsElements().size());
  }
}

// The resource's plan warnings: asked for an in-place update only, with
// the stored and planned values.
TEST(Plan, PlanWarningsRunForInPlaceUpdatesOnly) {
  schema::Resource r = ServerLike();
  // Counting the calls tells a callback that was not run from one that ran and returned no
  // warning. An empty list of diagnostics alone could mean either.
  int calls = 0;
  r.plan_warnings = [&calls](const schema::ResourceData& d) {
    ++calls;
    schema::Diagnostics out;
    // The callback sees both sides of the plan: GetChange gives the stored value first, and GetInt
    // reads the planned one. With 2 stored and 4 configured the summary becomes "cores 2 to 4", so
    // swapped or missing sides would show in the text.
    if (d.HasChange("cores")) {
      out.push_back(schema::WarningDiagnostic("cores " +
                                              std::to_string(d.GetChange("cores").first.AsInt()) +
                                              " to " + std::to_string(d.GetInt("cores"))));
    }
    return out;
  };
  schema::PlanResult update = schema::Plan(r, Stored(), BaseConfig({{"cores", Value::Int(4)}}));
  // Fatal, because the lines below index the first diagnostic.
  ASSERT_EQ(update.diags.size(), 1u);
  EXPECT_EQ(update.diags[0].severity, schema::Diagnostic::Severity::kWarning);
  EXPECT_EQ(update.diags[0].summary, "cores 2 to 4");
  EXPECT_EQ(calls, 1);
  // No change, a create, a replacement and a destroy ask nothing.
  EXPECT_TRUE(schema::Plan(r, Stored(), BaseConfig()).diags.empty());
  // A null prior makes this a create, where there is no stored value to compare with.
  EXPECT_TRUE(schema::Plan(r, Value(), BaseConfig()).diags.empty());
  // Cores changes from 2 to 4 here as well, so the callback would warn if it were asked. The new
  // location forces a replacement, and that alone must keep it from running.
  EXPECT_TRUE(
      schema::Plan(r, Stored(), BaseConfig({{"cores", Value::Int(4)}, {"location", Str("loc-2")}}))
          .diags.empty());
  // A null configuration asks for a destroy.
  EXPECT_TRUE(schema::Plan(r, Stored(), Value()).diags.empty());
  // Still one call, the one from the update above: none of the four plans since then reached the
  // callback.
  EXPECT_EQ(calls, 1);
}

// A null configuration against a stored object is a destroy. The plan is then null as a whole
// rather than an object of nulls, and no path asks for replacement, as nothing is to be created
// afterwards.
TEST(Plan, DestroyPlansNull) {
  schema::PlanResult result = schema::Plan(ServerLike(), Stored(), Value());
  EXPECT_TRUE(result.planned.IsNull());
  EXPECT_TRUE(result.requires_replace.empty());
}

// What an apply stores from a plan must plan to itself again.
TEST(Plan, NoPerpetualDiffAfterApply) {
  const schema::Resource r = [] {
    schema::Resource res = ServerLike();
    // Takes the place of the fixture's create so that the test decides what is stored. The values
    // differ in form from the configuration on purpose: null ipv4 and labels come back as empty
    // values, and the unknown power and price come back known. Each is a chance for the second
    // plan to see a change that is not there.
    res.create = [](schema::ResourceData& d, const schema::Meta&) {
      d.SetId("srv-9");
      // What a read of the API stores: zero values for what is empty.
      (void)d.Set("ipv4", Str(""));
      (void)d.Set("labels", Value::List({}));
      (void)d.Set("power", Value::Bool(false));
      (void)d.Set("price", Value::Float(0.25));
      // The disks are rebuilt from the planned ones. The id and boot flag are carried over
      // unchanged, since the next plan matches elements by their configured values; only the
      // unknown capacity gets a number, 5. An altered flag would leave the disk unmatched and its
      // capacity unknown again.
      std::vector<Value> disks;
      for (const Value& e : d.GetElements("storage")) {
        disks.push_back(Obj({{"object_uuid", e.AsMap().at("object_uuid")},
                             {"bootdevice", e.AsMap().at("bootdevice")},
                             {"capacity", Value::Int(5)}}));
      }
      // The result of this last write is also the result of the create, so a refused storage value
      // fails the apply.
      return d.Set("storage", Value::List(disks));
    };
    return res;
  }();
  const Value config = BaseConfig();
  schema::PlanResult first = schema::Plan(r, Value(), config);
  // Apply gets the first plan, not the configuration, with a null prior, which makes it a create.
  schema::StateResult applied = schema::Apply(r, Value(), first.planned, schema::Meta());
  ASSERT_TRUE(applied.diags.empty());
  // A null state here would turn the second plan into another create, and the comparison below
  // would no longer test what it is meant to.
  ASSERT_FALSE(applied.state.IsNull());
  // The same configuration is planned again, now over the stored state. Any difference would come
  // back on each later run, because applying it would store the same values once more.
  schema::PlanResult second = schema::Plan(r, applied.state, config);
  EXPECT_EQ(second.planned, applied.state) << second.planned.DebugString() << "\n"
                                           << applied.state.DebugString();
  // Checked apart from the values, as a needless replacement would destroy the object that was
  // just created.
  EXPECT_TRUE(second.requires_replace.empty());
}

// An attribute whose own rule says which changes replace: a disk that may
// grow in place but not shrink.
TEST(Plan, ForceNewIfDecidesOnTheStoredAndPlannedValues) {
  schema::Resource r;
  schema::Attribute size;
  size.type = schema::Type::kInt;
  size.required = true;
  // The rule gets the stored value first and the planned one second. With 20 stored, a planned 10
  // gives true and replaces, while 30 and 20 give false. Reversing the comparison would recreate
  // every disk that grows.
  size.force_new_if = [](const Value& prior, const Value& planned) {
    return planned.AsInt() < prior.AsInt();
  };
  r.schema["size"] = size;
  // All rows start from this size of 20, so 30, 20 and 10 cover both sides of the rule and its
  // boundary.
  const Value stored = Obj({{"size", Value::Int(20)}, {"id", Str("d-1")}});
  struct Case {
    const char* name;
    Value size;
    bool replaces;
  };
  const std::vector<Case> cases = {
      {"grown", Value::Int(30), false},
      {"unchanged", Value::Int(20), false},
      {"shrunk", Value::Int(10), true},
      // Not known yet: the update sees the value and refuses a shrink.
      {"unknown", Value::Unknown(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::PlanResult plan = schema::Plan(r, stored, Obj({{"size", c.size}, {"id", Value()}}));
    // The planned size is what was configured in each row, the unknown one included: the rule
    // decides on replacement only and does not alter the value.
    EXPECT_EQ(plan.planned.AsMap().at("size"), c.size);
    // Fatal, because the path is read by index below. The exact count also rules out a second path
    // for the same attribute.
    ASSERT_EQ(plan.requires_replace.size(), c.replaces ? 1u : 0u);
    if (c.replaces) {
      EXPECT_EQ(PathString(plan.requires_replace[0]), "size");
    }
  }
  // A create replaces nothing.
  EXPECT_TRUE(schema::Plan(r, Value(), Obj({{"size", Value::Int(1)}})).requires_replace.empty());
}

}  // namespace
}  // namespace nv::schema_test
