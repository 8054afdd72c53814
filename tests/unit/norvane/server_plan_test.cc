// norvane_server at plan time: the warning that an in-place update shuts the
// running server down, over the shutdown rule (raise, lower, legacy,
// relation changes, name-only, a server that is off, values not known yet).
#include <gtest/gtest.h>

#include "harness.h"
#include "norvane/common.h"
#include "schema/engine.h"

namespace nv::norvane::testing {
namespace {

// A running server of 4 cores and 8 GB with no relations, as a read stores it.
std::map<std::string, Value> StoredServer() {
  // ConfiguredServer takes its attribute names from this map, so an attribute added here also
  // appears in the configuration, as null. The location and hardware profile must stay at values
  // that a null configuration does not change, since a planned replacement gives no warning.
  return {{"id", S("srv-1")},
          {"name", S("web")},
          {"cores", I(4)},
          {"memory", I(8)},
          {"power", B(true)},
          {"legacy", B(false)},
          {"location_uuid", S(std::string(kDefaultLocationUuid))},
          {"hardware_profile", S("default")},
          {"availability_zone", S("a")},
          {"auto_recovery", B(true)},
          {"current_price", Value::Float(0)},
          {"console_token", S("")},
          {"usage_in_minutes_memory", I(0)},
          {"usage_in_minutes_cores", I(0)},
          {"ipv4", S("")},
          {"ipv6", S("")},
          {"isoimage", S("")},
          {"labels", Strings({})},
          {"storage", Value::Set({})},
          {"network", Value::Set({})}};
}

// Its configuration as the host sends it: what the user wrote, null for the rest.
std::map<std::string, Value> ConfiguredServer() {
  std::map<std::string, Value> c;
  // Nulls every known attribute first; the lines below then fill in what the user wrote, so their
  // order matters.
  for (const auto& [name, unused] : StoredServer()) c[name] = Value::Null();
  c["name"] = S("web");
  c["cores"] = I(4);
  c["memory"] = I(8);
  c["power"] = B(true);
  // The block sets are empty and not null when the user wrote no block.
  c["storage"] = Value::Set({});
  c["network"] = Value::Set({});
  return c;
}

// Both maps hold only the differences: stored is laid over StoredServer, configured over the
// configuration derived from it.
struct WarningCase {
  const char* name;
  std::map<std::string, Value> stored, configured;
  std::string want;  // the warning's summary; empty: no warning
};

TEST(ServerPlanWarnings, ShutdownRule) {
  // Stands for a value that is settled only at apply, such as the identifier of a network made in
  // the same run.
  const Value u = Value::Unknown();
  // Used when the known values already prove the shutdown. Memory going from 8 to 4 is enough,
  // even if the wanted power is still unknown; then only the ending of the sentence changes.
  const std::string shuts =
      "norvane_server \"web\": this change shuts the running server down and ";
  // Used when the unknown value decides. Unknown cores might turn out to be 4, and an unknown
  // network might turn out to be net-1 again, so neither is a certain change.
  const std::string may =
      "norvane_server \"web\": this change may shut the running server down and ";
  // Two unknown networks against an empty stored set are a certain change, because the set gains
  // elements whatever their identifiers are. One unknown against one stored network is not,
  // because the two may be equal. Causes are joined in a fixed order within one summary: cores,
  // memory, then the relation.
  const std::vector<WarningCase> cases = {
      {"more memory keeps it running", {}, {{"memory", I(16)}}, ""},
      {"more cores keeps it running", {}, {{"cores", I(8)}}, ""},
      {"less memory",
       {},
       {{"memory", I(4)}},
       shuts + "starts it again: memory is lowered from 8 to 4"},
      {"fewer cores with power off leaves it off",
       {},
       {{"cores", I(2)}, {"power", B(false)}},
       shuts + "leaves it off: cores are lowered from 4 to 2"},
      {"fewer cores, more memory",
       {},
       {{"cores", I(2)}, {"memory", I(16)}},
       shuts + "starts it again: cores are lowered from 4 to 2"},
      {"more cores on legacy hardware",
       {{"legacy", B(true)}},
       {{"cores", I(8)}},
       shuts + "starts it again: cores change from 4 to 8 on legacy hardware"},
      {"more memory on legacy hardware",
       {{"legacy", B(true)}},
       {{"memory", I(16)}},
       shuts + "starts it again: memory changes from 8 to 16 on legacy hardware"},
      {"name only", {}, {{"name", S("web2")}}, ""},
      {"labels only", {}, {{"labels", Strings({"x"})}}, ""},
      {"isoimage only", {}, {{"isoimage", S("iso-a")}}, ""},
      {"power off alone is what the user asked for", {}, {{"power", B(false)}}, ""},
      {"ipv4 added", {}, {{"ipv4", S("ip4-a")}}, shuts + "starts it again: ipv4 changes"},
      {"network added",
       {},
       {{"network", Value::Set({Block("net-1", false)})}},
       shuts + "starts it again: network changes"},
      {"storage removed",
       {{"storage", Value::Set({Block("disk-a", true)})}},
       {{"storage", Value::Set({})}},
       shuts + "starts it again: storage changes"},
      {"several causes at once",
       {},
       {{"cores", I(2)}, {"memory", I(4)}, {"ipv6", S("ip6")}},
       shuts + "starts it again: cores are lowered from 4 to 2, memory is lowered from 8 to 4, "
               "ipv6 changes"},
      {"two networks created in the same apply",
       {},
       {{"network", Value::Set({Obj({{"object_uuid", u}}), Obj({{"object_uuid", u}})})}},
       shuts + "starts it again: network changes"},
      {"a network swapped for one not known yet",
       {{"network", Value::Set({Block("net-1", false)})}},
       {{"network", Value::Set({Obj({{"object_uuid", u}})})}},
       may + "starts it again: network changes"},
      {"cores not known yet",
       {},
       {{"cores", u}},
       may + "starts it again: cores are not known until apply"},
      {"power not known yet",
       {},
       {{"memory", I(4)}, {"power", u}},
       shuts + "brings it to the configured power state: memory is lowered from 8 to 4"},
      {"a server that is off is stopped by nothing", {{"power", B(false)}}, {{"memory", I(4)}}, ""},
      {"a server that is off and is started",
       {{"power", B(false)}},
       {{"memory", I(4)}, {"power", B(true)}},
       ""},
      {"a replacement is no in-place update",
       {},
       {{"memory", I(4)}, {"hardware_profile", S("q35")}},
       ""},
  };
  const schema::Provider provider = Provider();
  // This reference points into provider, which therefore has to outlive the loop.
  const schema::Resource& server = provider.resources.at("norvane_server");
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = StoredServer();
    for (const auto& [k, v] : c.stored) stored[k] = v;
    auto configured = ConfiguredServer();
    // The configuration follows the stored power and blocks unless the case overrides them. With
    // stored power false, the base configuration's true would otherwise turn the case of a server
    // that stays off into one that is started.
    configured["power"] = stored["power"];
    configured["storage"] = stored["storage"];
    configured["network"] = stored["network"];
    // The overrides come last so that they win over the copied values: for the removed storage,
    // the stored disk-a is copied first and then replaced by an empty set.
    for (const auto& [k, v] : c.configured) configured[k] = v;
    schema::PlanResult plan = schema::Plan(server, Obj(stored), Obj(configured));
    if (c.want.empty()) {
      // The streamed text is evaluated only when the check fails, and then there is at least one
      // diagnostic, so diags[0] exists.
      EXPECT_TRUE(plan.diags.empty()) << plan.diags[0].summary;
      continue;
    }
    // Several causes still make one warning. The fatal form also keeps the next line from indexing
    // an empty list, at the price of ending the whole table.
    ASSERT_EQ(plan.diags.size(), 1u);
    const schema::Diagnostic& d = plan.diags[0];
    EXPECT_EQ(d.severity, schema::Diagnostic::Severity::kWarning);
    EXPECT_EQ(d.summary, c.want);
    EXPECT_TRUE(d.path.empty());  // about the whole server
    // Only a phrase of the longer explanation is pinned, whereas the summary must match word for
    // word.
    EXPECT_NE(d.detail.find("lowering cores or memory"), std::string::npos) << d.detail;
  }
}

}  // namespace
}  // namespace nv::norvane::testing
