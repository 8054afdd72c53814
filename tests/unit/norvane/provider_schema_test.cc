// The shape of the provider definition: the configuration schema with its
// environment defaults, the two tables, and every resource and data-source
// schema attribute by attribute (kind, flags, defaults, limits, sensitive,
// validators, descriptions).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "norvane/provider.h"
#include "norvane/registry.h"
#include "schema/schema.h"

namespace nv::norvane {
namespace {

using schema::Attribute;
using schema::Type;

// One attribute's shape, written compactly: kind, then flags
// (R required, O optional, C computed, F forces replacement, S sensitive,
// W write-only, D default value, V validation function), then "max=N" when
// limited.
std::string Shape(const Attribute& a) {
  // The order of the tests below fixes the order of the letters, which the expected strings rely
  // on. A required capacity with conditional replacement and a validator gives "int RfV"; a set of
  // at most eight blocks gives "set(block) O max=8". A type missing from the table makes at()
  // throw.
  static const std::map<Type, std::string> kNames = {
      {Type::kString, "string"}, {Type::kInt, "int"},   {Type::kBool, "bool"},
      {Type::kFloat, "float"},   {Type::kList, "list"}, {Type::kSet, "set"},
      {Type::kMap, "map"}};
  std::string s = kNames.at(a.type);
  if (a.elem_type) s += "(" + kNames.at(*a.elem_type) + ")";
  // The attributes inside a block are not spelled out here; they need a comparison of their own
  // through BlockOf.
  if (a.elem_block) s += "(block)";
  std::string flags;
  if (a.required) flags += 'R';
  if (a.optional) flags += 'O';
  if (a.computed) flags += 'C';
  if (a.force_new) flags += 'F';
  if (a.force_new_if) flags += 'f';  // some changes replace
  if (a.sensitive) flags += 'S';
  if (a.write_only) flags += 'W';
  // D stands for a fixed default alone. A default_func leaves no letter, which is why the
  // configuration test checks those functions separately.
  if (a.default_value) flags += 'D';
  if (a.validate) flags += 'V';
  if (!flags.empty()) s += " " + flags;
  // Zero means no limit and adds nothing to the text.
  if (a.max_items != 0) s += " max=" + std::to_string(a.max_items);
  return s;
}

// Comparing the resulting map as a whole finds missing and additional attributes as well as
// changed ones.
std::map<std::string, std::string> Shapes(const schema::SchemaMap& m) {
  std::map<std::string, std::string> out;
  for (const auto& [name, a] : m) out[name] = Shape(a);
  return out;
}

// Returns a reference into the given schema, which must therefore outlive it. A missing block is
// reported and answered with a static empty map, so the reference stays valid; an ASSERT cannot be
// used in a function that returns a value.
const schema::SchemaMap& BlockOf(const schema::SchemaMap& m, const std::string& name) {
  const Attribute& a = m.at(name);
  EXPECT_NE(a.elem_block, nullptr) << name;
  static const schema::SchemaMap kEmpty;
  return a.elem_block ? a.elem_block->attributes : kEmpty;
}

class ProviderSchemaTest : public ::testing::Test {
 protected:
  // The test framework constructs a new fixture for each test, so every test gets a definition
  // built for it.
  schema::Provider p_ = Provider();
};

// The names come out in the table's own order. Comparisons with sorted lists, as in the
// data-source test, depend on that order being by name.
template <typename Table>
std::vector<std::string> NamesOf(const Table& table) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : table) names.push_back(name);
  return names;
}

bool IsFile(const std::string& path) {
  // With the error code passed in, a path that does not exist yields false instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The tables hold every type that registers itself, each under one name and
// each with the example that its documentation page shows; so a new type is
// found here without being named.
TEST_F(ProviderSchemaTest, TablesHoldEveryRegisteredTypeWithItsExample) {
  const Builders& registered = RegisteredBuilders();
  // A name registered twice would not show in the name comparisons below, so it is checked on its
  // own.
  EXPECT_EQ(registered.duplicates, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(p_.resources), NamesOf(registered.resources));
  EXPECT_EQ(NamesOf(p_.data_sources), NamesOf(registered.data_sources));
  EXPECT_EQ(NamesOf(p_.ephemeral_resources), NamesOf(registered.ephemeral_resources));
  // Two empty tables would pass the comparisons above, so resources and data sources must also be
  // present.
  EXPECT_FALSE(p_.resources.empty());
  EXPECT_FALSE(p_.data_sources.empty());
  EXPECT_TRUE(static_cast<bool>(p_.configure));

  // NV_SOURCE_DIR has to be defined by the build as the root of the source tree, since the
  // examples are looked up below it.
  const std::string examples = std::string(NV_SOURCE_DIR) + "/examples/";
  for (const auto& [name, r] : p_.resources) {
    SCOPED_TRACE(name);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(name.rfind("norvane_", 0), 0u);
    // The type also stores its own name, which must agree with the key it is found under.
    EXPECT_EQ(r.type_name, name);
    EXPECT_TRUE(IsFile(examples + "resources/" + name + "/resource.tf"));
  }
  for (const auto& [name, ds] : p_.data_sources) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("norvane_", 0), 0u);
    EXPECT_TRUE(IsFile(examples + "data-sources/" + name + "/data-source.tf"));
  }
  for (const auto& [name, e] : p_.ephemeral_resources) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("norvane_", 0), 0u);
    EXPECT_TRUE(IsFile(examples + "ephemeral-resources/" + name + "/ephemeral-resource.tf"));
  }
}

TEST_F(ProviderSchemaTest, ConfigurationSchema) {
  EXPECT_EQ(Shapes(p_.schema),
            (std::map<std::string, std::string>{{"uuid", "string R"},
                                                {"token", "string RS"},
                                                {"api_url", "string R"},
                                                {"request_timeout", "string OV"},
                                                {"max_retries", "int OV"},
                                                {"requests_per_second", "float OV"},
                                                {"poll_interval", "string OV"}}));
  // The required attributes have a default function as well, so the environment can supply a value
  // that the configuration omits.
  for (const auto& [name, a] : p_.schema) EXPECT_TRUE(static_cast<bool>(a.default_func)) << name;
  EXPECT_EQ(p_.schema.at("uuid").description, "User-UUID for the norvane API.");
  EXPECT_EQ(p_.schema.at("token").description, "API-token for the norvane API.");
  EXPECT_EQ(p_.schema.at("api_url").description, "the url for the norvane API.");
  ::unsetenv("NORVANE_REQUEST_TIMEOUT");
  // The variable is cleared first, because a value inherited from the shell running the tests
  // would hide the built-in default.
  EXPECT_EQ(p_.schema.at("request_timeout").default_func()->AsString(), "5m");
  ::setenv("NORVANE_REQUEST_TIMEOUT", "90s", 1);
  EXPECT_EQ(p_.schema.at("request_timeout").default_func()->AsString(), "90s");
  ::unsetenv("NORVANE_REQUEST_TIMEOUT");
  // Retries are off, requests unpaced and polls half a second apart unless
  // the environment says otherwise.
  ::unsetenv("NORVANE_MAX_RETRIES");
  ::unsetenv("NORVANE_REQUESTS_PER_SECOND");
  ::unsetenv("NORVANE_POLL_INTERVAL");
  // The built-in default is an integer, while a value from the environment arrives as text, as the
  // checks for "5" and "20" below show. The accessor has to match the source of the value.
  EXPECT_EQ(p_.schema.at("max_retries").default_func()->AsInt(), 0);
  // No value at all, rather than zero, is what stands for unpaced requests.
  EXPECT_FALSE(p_.schema.at("requests_per_second").default_func().has_value());
  EXPECT_EQ(p_.schema.at("poll_interval").default_func()->AsString(), "0.5s");
  ::setenv("NORVANE_MAX_RETRIES", "5", 1);
  ::setenv("NORVANE_REQUESTS_PER_SECOND", "20", 1);
  ::setenv("NORVANE_POLL_INTERVAL", "2s", 1);
  // The environment belongs to the whole process. These checks are EXPECTs, which carry on after a
  // failure, so the variables are still removed at the end and do not leak into later tests.
  EXPECT_EQ(p_.schema.at("max_retries").default_func()->AsString(), "5");
  EXPECT_EQ(p_.schema.at("requests_per_second").default_func()->AsString(), "20");
  EXPECT_EQ(p_.schema.at("poll_interval").default_func()->AsString(), "2s");
  ::unsetenv("NORVANE_MAX_RETRIES");
  ::unsetenv("NORVANE_REQUESTS_PER_SECOND");
  ::unsetenv("NORVANE_POLL_INTERVAL");
}

// The defaults are read each time they are needed, and an empty variable
// counts as unset.
TEST_F(ProviderSchemaTest, EnvironmentDefaultsFollowTheEnvironmentOfTheMoment) {
  // The functions are fetched once and called again after each change of the environment. One that
  // had captured its value when the provider was built would fail the later checks.
  const auto& url = p_.schema.at("api_url").default_func;
  const auto& uuid = p_.schema.at("uuid").default_func;
  const auto& token = p_.schema.at("token").default_func;

  ::unsetenv("NORVANE_URL");
  ::unsetenv("NORVANE_UUID");
  ::unsetenv("NORVANE_TOKEN");
  // Stops the test before an empty result is dereferenced. No variable has been set at this point,
  // so leaving early skips no cleanup.
  ASSERT_TRUE(url().has_value());
  EXPECT_EQ(url()->AsString(), "https://api.norvane.cloud");
  // User and token have no built-in fallback, unlike the URL: without a variable there is no
  // default.
  EXPECT_FALSE(uuid().has_value());
  EXPECT_FALSE(token().has_value());

  ::setenv("NORVANE_URL", "", 1);
  ::setenv("NORVANE_UUID", "", 1);
  // An empty variable gives the same result as a missing one: the URL falls back to its built-in
  // value and the user has none.
  EXPECT_EQ(url()->AsString(), "https://api.norvane.cloud");
  EXPECT_FALSE(uuid().has_value());

  ::setenv("NORVANE_URL", "http://127.0.0.1:1/", 1);
  ::setenv("NORVANE_UUID", "user", 1);
  ::setenv("NORVANE_TOKEN", "secret", 1);
  // The value is passed on as it was set, the trailing slash included.
  EXPECT_EQ(url()->AsString(), "http://127.0.0.1:1/");
  EXPECT_EQ(uuid()->AsString(), "user");
  EXPECT_EQ(token()->AsString(), "secret");
  ::unsetenv("NORVANE_URL");
  ::unsetenv("NORVANE_UUID");
  ::unsetenv("NORVANE_TOKEN");
}

TEST_F(ProviderSchemaTest, ServerSchema) {
  const schema::Resource& r = p_.resources.at("norvane_server");
  // Storages and networks are sets, so their order in the configuration carries no meaning. Of the
  // top-level attributes, the location and the hardware profile alone force a replacement; changes
  // to name, memory or cores do not.
  EXPECT_EQ(Shapes(r.schema), (std::map<std::string, std::string>{
                                  {"name", "string RV"},
                                  {"memory", "int RV"},
                                  {"cores", "int RV"},
                                  {"location_uuid", "string OFDV"},
                                  {"hardware_profile", "string OFDV"},
                                  {"storage", "set(block) O max=8"},
                                  {"network", "set(block) O max=7"},
                                  {"ipv4", "string OV"},
                                  {"ipv6", "string OV"},
                                  {"isoimage", "string OV"},
                                  {"power", "bool OC"},
                                  {"shutdown_timeout", "string OV"},
                                  {"current_price", "float C"},
                                  {"auto_recovery", "bool C"},
                                  {"availability_zone", "string OCV"},
                                  {"console_token", "string CS"},
                                  {"legacy", "bool C"},
                                  {"usage_in_minutes_memory", "int C"},
                                  {"usage_in_minutes_cores", "int C"},
                                  {"labels", "set(string) O"},
                              }));
  // Within a storage block the user sets the UUID and the boot flag; the other ten attributes are
  // computed. The network block follows the same pattern.
  EXPECT_EQ(Shapes(BlockOf(r.schema, "storage")), (std::map<std::string, std::string>{
                                                      {"object_uuid", "string RV"},
                                                      {"bootdevice", "bool OD"},
                                                      {"object_name", "string C"},
                                                      {"capacity", "int C"},
                                                      {"controller", "int C"},
                                                      {"bus", "int C"},
                                                      {"target", "int C"},
                                                      {"lun", "int C"},
                                                      {"license_product_no", "int C"},
                                                      {"create_time", "string C"},
                                                      {"storage_type", "string C"},
                                                      {"last_used_template", "string C"},
                                                  }));
  EXPECT_EQ(Shapes(BlockOf(r.schema, "network")), (std::map<std::string, std::string>{
                                                      {"object_uuid", "string RV"},
                                                      {"bootdevice", "bool OD"},
                                                      {"object_name", "string C"},
                                                      {"mac", "string C"},
                                                      {"firewall", "string C"},
                                                      {"firewall_template_uuid", "string C"},
                                                      {"partner_uuid", "string C"},
                                                      {"ordering", "int C"},
                                                      {"create_time", "string C"},
                                                      {"network_type", "string C"},
                                                  }));
  // The shape shows merely that a default exists, so the values are checked here.
  EXPECT_EQ(r.schema.at("location_uuid").default_value->AsString(),
            "45ed677b-3702-4b36-be2a-a2eab9827950");
  EXPECT_EQ(r.schema.at("hardware_profile").default_value->AsString(), "default");
  EXPECT_FALSE(BlockOf(r.schema, "storage").at("bootdevice").default_value->AsBool());
  // The request wait and the power-on; shutdown, forced power-off and
  // start; the forced power-off before the delete.
  EXPECT_EQ(r.timeouts, (std::map<schema::Operation, std::chrono::milliseconds>{
                            {schema::Operation::kCreate, std::chrono::minutes(3)},
                            {schema::Operation::kUpdate, std::chrono::minutes(6)},
                            {schema::Operation::kDelete, std::chrono::minutes(2)}}));
}

TEST_F(ProviderSchemaTest, StorageSchema) {
  const schema::Resource& r = p_.resources.at("norvane_storage");
  // The capacity carries f rather than F: whether a change replaces the storage depends on the
  // change. The template block and its attributes other than password_wo force replacement
  // outright.
  EXPECT_EQ(Shapes(r.schema), (std::map<std::string, std::string>{
                                  {"name", "string RV"},
                                  {"capacity", "int RfV"},
                                  {"location_uuid", "string OFDV"},
                                  {"storage_type", "string OFDV"},
                                  {"license_product_no", "int C"},
                                  {"last_used_template", "string C"},
                                  {"parent_uuid", "string C"},
                                  {"status", "string C"},
                                  {"create_time", "string C"},
                                  {"change_time", "string C"},
                                  {"location_name", "string C"},
                                  {"location_country", "string C"},
                                  {"location_iata", "string C"},
                                  {"current_price", "float C"},
                                  {"usage_in_minutes", "int C"},
                                  {"labels", "set(string) O"},
                                  {"template", "list(block) OF max=1"},
                              }));
  // The limit of one template is kept by max=1 on a list rather than by a set. This also lets the
  // block hold password_wo, because write-only attributes are refused inside sets.
  EXPECT_EQ(Shapes(BlockOf(r.schema, "template")),
            (std::map<std::string, std::string>{{"sshkeys", "list(string) OFV"},
                                                {"password", "string OFS"},
                                                {"password_wo", "string OSW"},
                                                {"password_wo_version", "int OF"},
                                                {"password_type", "string OF"},
                                                {"hostname", "string OF"},
                                                {"template_uuid", "string RFV"}}));
  // The default has to be one of the classes its validator accepts, and the description names the
  // same three.
  EXPECT_EQ(r.schema.at("storage_type").default_value->AsString(), "vol_base");
  EXPECT_EQ(r.schema.at("storage_type").description,
            "The storage class: vol_base, vol_fast or vol_peak.");
}

TEST_F(ProviderSchemaTest, NetworkSchema) {
  const schema::Resource& r = p_.resources.at("norvane_network");
  // Among the attributes a user can set, the location is the one that forces a replacement; name,
  // l2security and labels can change in place.
  EXPECT_EQ(Shapes(r.schema), (std::map<std::string, std::string>{
                                  {"name", "string RV"},
                                  {"l2security", "bool OD"},
                                  {"status", "string C"},
                                  {"network_type", "string C"},
                                  {"location_uuid", "string OFDV"},
                                  {"location_country", "string C"},
                                  {"location_iata", "string C"},
                                  {"location_name", "string C"},
                                  {"delete_block", "bool C"},
                                  {"create_time", "string C"},
                                  {"change_time", "string C"},
                                  {"labels", "set(string) O"},
                              }));
}

TEST_F(ProviderSchemaTest, AddressSchemasDifferOnlyInTwoDescriptions) {
  const schema::Resource& v4 = p_.resources.at("norvane_ipv4");
  const schema::Resource& v6 = p_.resources.at("norvane_ipv6");
  // One table serves both address types, so an attribute added to one of them alone fails the
  // comparison for the other.
  const std::map<std::string, std::string> kShape = {
      {"ip", "string C"},
      {"name", "string OCV"},
      {"prefix", "string C"},
      {"location_uuid", "string OFDV"},
      {"failover", "bool OD"},
      {"reverse_dns", "string OC"},
      {"location_country", "string C"},
      {"location_iata", "string C"},
      {"location_name", "string C"},
      {"status", "string C"},
      {"create_time", "string C"},
      {"change_time", "string C"},
      {"labels", "set(string) O"},
      {"delete_block", "bool C"},
      {"usage_in_minutes", "float C"},
      {"current_price", "float C"},
  };
  EXPECT_EQ(Shapes(v4.schema), kShape);
  EXPECT_EQ(Shapes(v6.schema), kShape);
  for (const auto& [name, a] : v4.schema) {
    // These two differ between the types by the final full stop and are checked word for word
    // below.
    if (name == "create_time" || name == "change_time") continue;
    EXPECT_EQ(a.description, v6.schema.at(name).description) << name;
  }
  EXPECT_EQ(v4.schema.at("create_time").description,
            "The date and time the object was initially created.");
  EXPECT_EQ(v6.schema.at("create_time").description,
            "The date and time the object was initially created");
  EXPECT_EQ(v4.schema.at("change_time").description,
            "The date and time of the last object change.");
  EXPECT_EQ(v6.schema.at("change_time").description, "The date and time of the last object change");
}

TEST_F(ProviderSchemaTest, SshkeySchema) {
  const schema::Resource& r = p_.resources.at("norvane_sshkey");
  // Neither the name nor the key forces a replacement, so a changed key is an update of the
  // existing object.
  EXPECT_EQ(Shapes(r.schema), (std::map<std::string, std::string>{{"name", "string RV"},
                                                                  {"sshkey", "string RV"},
                                                                  {"status", "string C"},
                                                                  {"create_time", "string C"},
                                                                  {"change_time", "string C"},
                                                                  {"labels", "set(string) O"}}));
  // Only the create waits.
  EXPECT_EQ(r.timeouts, (std::map<schema::Operation, std::chrono::milliseconds>{
                            {schema::Operation::kCreate, std::chrono::minutes(1)}}));
}

// Each look-up data source returns what its resource type reads (all of its
// attributes but the storage's template block), computed, with the same kind
// and description; its look-up keys are optional, of which exactly one must
// be given.
TEST_F(ProviderSchemaTest, DataSourceSchemas) {
  struct Case {
    const char* name;
    // Kept in sorted order, because it is compared with a sorted copy of the attribute's group.
    std::vector<std::string> keys;
    // Attributes of the resource that the data source must not have; any left in would make the
    // name comparison fail.
    std::vector<std::string> not_read;
  };
  const std::vector<Case> cases = {
      {"norvane_storage", {"name", "resource_id"}, {"template"}},
      {"norvane_network", {"name", "resource_id"}, {}},
      {"norvane_ipv4", {"ip", "name", "resource_id"}, {}},
      {"norvane_ipv6", {"ip", "name", "resource_id"}, {}},
      {"norvane_sshkey", {"name", "resource_id"}, {}},
      // The console token opens the console: it stays with the resource.
      {"norvane_server", {"name", "resource_id"}, {"console_token"}},
  };
  // The kind without the flags: "set(string)".
  auto KindOf = [](const Attribute& a) {
    const std::string s = Shape(a);
    // "set(string) O" is cut at the space to "set(string)". A shape without flags has no space,
    // and substr then returns it whole.
    return s.substr(0, s.find(' '));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const schema::SchemaMap& ds = p_.data_sources.at(c.name).schema;
    const schema::SchemaMap& r = p_.resources.at(c.name).schema;
    // resource_id belongs to the data source alone, so it cannot come from the resource's schema
    // and is put in by hand.
    std::vector<std::string> want_names = {"resource_id"};
    for (const auto& [name, a] : r) {
      if (std::find(c.not_read.begin(), c.not_read.end(), name) == c.not_read.end()) {
        want_names.push_back(name);
      }
    }
    // The added name stands at the front, out of order, while the schema lists its names sorted.
    std::sort(want_names.begin(), want_names.end());
    EXPECT_EQ(NamesOf(ds), want_names);
    for (const auto& [name, a] : ds) {
      SCOPED_TRACE(name);
      const bool key = std::find(c.keys.begin(), c.keys.end(), name) != c.keys.end();
      // A key is optional and computed at once: the user may give it, and the read fills it in
      // otherwise. The conditional evaluates one branch, so the resource's schema is not asked for
      // resource_id, where at() would throw.
      EXPECT_EQ(Shape(a), key ? "string OCV" : KindOf(r.at(name)) + " C");
      if (key) {
        // The order of the group has no meaning, so a copy is sorted before the comparison.
        std::vector<std::string> group = a.exactly_one_of;
        std::sort(group.begin(), group.end());
        EXPECT_EQ(group, c.keys);
        EXPECT_NE(a.description.find("Look-up key"), std::string::npos) << a.description;
        EXPECT_EQ(a.validate(schema::Value::String(""), name).errors,
                  std::vector<std::string>{name + " must not be empty"});
      } else {
        // A non-key attribute must repeat the resource's text exactly, so rewording one of the two
        // descriptions fails here.
        EXPECT_EQ(a.description, r.at(name).description);
        EXPECT_TRUE(a.exactly_one_of.empty());
      }
    }
  }
  // The template has a single look-up key, so its name is plainly required instead of being one of
  // a group, and resource_id is a result here.
  const schema::Resource& t = p_.data_sources.at("norvane_template");
  EXPECT_EQ(Shapes(t.schema), (std::map<std::string, std::string>{{"name", "string RV"},
                                                                  {"resource_id", "string C"},
                                                                  {"status", "string C"},
                                                                  {"create_time", "string C"},
                                                                  {"change_time", "string C"},
                                                                  {"labels", "set(string) C"}}));
  EXPECT_EQ(t.schema.at("name").description,
            "Look-up key: the exact name of the template (letter case counts).");
  // This loop takes in the list data sources too, which the table of cases above does not mention.
  for (const auto& [name, ds] : p_.data_sources) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(static_cast<bool>(ds.read));
    // The type is shared with resources, so the callbacks for changes exist as fields and must be
    // left empty.
    EXPECT_FALSE(ds.create || ds.update || ds.del);
    EXPECT_FALSE(ds.importable);
  }
}

TEST_F(ProviderSchemaTest, EveryResourceHasItsCallbacksAndImportsById) {
  for (const auto& [name, r] : p_.resources) {
    SCOPED_TRACE(name);
    // Updating is demanded even of types whose attributes mostly force a replacement, since labels
    // and names can still change in place.
    EXPECT_TRUE(r.create && r.read && r.update && r.del);
    EXPECT_TRUE(r.importable);
  }
}

TEST_F(ProviderSchemaTest, RetriedDeletesDeclareThreeMinutes) {
  for (const char* name : {"norvane_storage", "norvane_network", "norvane_ipv4", "norvane_ipv6"}) {
    SCOPED_TRACE(name);
    const auto& t = p_.resources.at(name).timeouts;
    // The exact count rules out a timeout for update or read, and as an ASSERT it stops before
    // at() is called on a table of the wrong size.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(schema::Operation::kDelete), std::chrono::minutes(3));
    // Beside it, the create's wait for its request.
    EXPECT_EQ(t.at(schema::Operation::kCreate), std::chrono::minutes(1));
  }
}

TEST_F(ProviderSchemaTest, OnlySecretsAreSensitive) {
  std::vector<std::string> sensitive;
  // A std::function is used because the walk calls itself for nested blocks. The prefix grows on
  // the way down, so the password inside the template block is recorded as
  // "norvane_storage.template.password".
  std::function<void(const std::string&, const schema::SchemaMap&)> walk =
      [&](const std::string& prefix, const schema::SchemaMap& m) {
        for (const auto& [name, a] : m) {
          if (a.sensitive) sensitive.push_back(prefix + name);
          if (a.elem_block) walk(prefix + name + ".", a.elem_block->attributes);
        }
      };
  // The order of these walks, with the names sorted inside each table, fixes the order of the
  // expected list.
  walk("provider.", p_.schema);
  for (const auto& [type, r] : p_.resources) walk(type + ".", r.schema);
  for (const auto& [type, ds] : p_.data_sources) walk("data." + type + ".", ds.schema);
  for (const auto& [type, e] : p_.ephemeral_resources) walk("ephemeral." + type + ".", e.schema);
  // No entry begins with "data.", because the data sources leave out both the console token and
  // the template block. A new sensitive attribute has to be added here at the place where the walk
  // meets it.
  EXPECT_EQ(sensitive,
            (std::vector<std::string>{"provider.token", "norvane_server.console_token",
                                      "norvane_storage.template.password",
                                      "norvane_storage.template.password_wo",
                                      "ephemeral.norvane_server_console.console_token"}));
}

// The write-only password replaces the stored one: the two conflict, and its
// version number is what forces a new provisioning.
TEST_F(ProviderSchemaTest, WriteOnlyPasswordConflictsWithThePasswordKeptInState) {
  const auto& t = BlockOf(p_.resources.at("norvane_storage").schema, "template");
  // The conflict is declared on both attributes, so it is found from whichever one is examined.
  EXPECT_EQ(t.at("password_wo").conflicts_with, std::vector<std::string>{"password"});
  EXPECT_EQ(t.at("password").conflicts_with, std::vector<std::string>{"password_wo"});
  EXPECT_FALSE(t.at("password_wo").force_new);  // its changes are never seen
  // The version is an ordinary stored value, so a change from 1 to 2 is visible in the plan and
  // can force the replacement that the password itself cannot.
  EXPECT_TRUE(t.at("password_wo_version").force_new);
  EXPECT_FALSE(t.at("password_wo_version").write_only);
}

// The host refuses write-only attributes inside sets of blocks, and
// a write-only attribute the provider computed could never be returned.
TEST_F(ProviderSchemaTest, WriteOnlyAttributesAreConfigurableAndNeverInSets) {
  std::vector<std::string> write_only;
  // The flag in_set is handed down and never reset, so an attribute in a list that itself lies
  // inside a set still counts as being in a set.
  std::function<void(const std::string&, const schema::SchemaMap&, bool)> walk =
      [&](const std::string& prefix, const schema::SchemaMap& m, bool in_set) {
        for (const auto& [name, a] : m) {
          if (a.write_only) {
            write_only.push_back(prefix + name);
            EXPECT_FALSE(in_set) << prefix << name;
            EXPECT_FALSE(a.computed) << prefix << name;
            // Both kinds of default are ruled out, the fixed value and the function, since either
            // would supply the attribute without the user.
            EXPECT_FALSE(a.default_value.has_value() || a.default_func) << prefix << name;
          }
          if (a.elem_block)
            walk(prefix + name + ".", a.elem_block->attributes,
                 in_set || a.type == schema::Type::kSet);
        }
      };
  for (const auto& [type, r] : p_.resources) walk(type + ".", r.schema, false);
  EXPECT_EQ(write_only, std::vector<std::string>{"norvane_storage.template.password_wo"});
  for (const auto& [type, ds] : p_.data_sources) {
    // The walk appends to a vector it captured by reference, so the names left by the resources or
    // by the previous data source must be removed first.
    write_only.clear();
    walk(type + ".", ds.schema, false);
    EXPECT_TRUE(write_only.empty()) << type;
  }
}

TEST_F(ProviderSchemaTest, ServerConsoleIsTheOnlyEphemeralResource) {
  // An ASSERT, so that a wrong count ends the test before the entry is looked up by name.
  ASSERT_EQ(p_.ephemeral_resources.size(), 1u);
  const schema::EphemeralResource& e = p_.ephemeral_resources.at("norvane_server_console");
  // The token is computed and sensitive, and there is no id attribute among the two.
  EXPECT_EQ(Shapes(e.schema), (std::map<std::string, std::string>{
                                  {"server_uuid", "string RV"},
                                  {"console_token", "string CS"},
                              }));
  EXPECT_TRUE(static_cast<bool>(e.open));
  EXPECT_FALSE(e.description.empty());
  // The walk over the other descriptions in the next test does not visit ephemeral resources, so
  // theirs are checked here.
  for (const auto& [name, a] : e.schema) EXPECT_FALSE(a.description.empty()) << name;
}

// Every attribute, nested ones included, tells the user what it is: the
// generated documentation is made from these texts.
TEST_F(ProviderSchemaTest, EveryAttributeHasADescription) {
  std::function<void(const std::string&, const schema::SchemaMap&)> walk =
      [&](const std::string& prefix, const schema::SchemaMap& m) {
        for (const auto& [name, a] : m) {
          EXPECT_FALSE(a.description.empty()) << prefix << name;
          if (a.elem_block) walk(prefix + name + ".", a.elem_block->attributes);
        }
      };
  // The prefix names the owner in the failure message, for example
  // "norvane_storage.template.hostname", which a bare attribute name would not reveal.
  walk("provider.", p_.schema);
  for (const auto& [type, r] : p_.resources) {
    walk(type + ".", r.schema);
    // The type needs a text of its own besides those of its attributes.
    EXPECT_FALSE(r.description.empty()) << type;
  }
  for (const auto& [type, ds] : p_.data_sources) {
    walk("data." + type + ".", ds.schema);
    EXPECT_FALSE(ds.description.empty()) << type;
  }
}

// The validators are wired to the right attributes: each refuses what its
// attribute must not hold.
TEST_F(ProviderSchemaTest, ValidatorsAreWiredToTheirAttributes) {
  struct Case {
    // Points into the fixture's provider, which lives until the end of the test.
    const schema::SchemaMap* schema;
    const char* attribute;
    schema::Value bad;
    schema::Value good;
  };
  const auto& server = p_.resources.at("norvane_server").schema;
  const auto& storage = p_.resources.at("norvane_storage").schema;
  const auto& tmpl = p_.data_sources.at("norvane_template").schema;
  using schema::Value;
  // The rows put a refused value next to a close accepted one: 0 and 1 for memory, "Q35" and "q35"
  // for the profile, where letter case alone decides, and "fast" and "vol_fast" for the class,
  // where the prefix is needed.
  const std::vector<Case> cases = {
      {&server, "memory", Value::Int(0), Value::Int(1)},
      {&server, "cores", Value::Int(0), Value::Int(2)},
      {&server, "name", Value::String(""), Value::String("web")},
      {&server, "hardware_profile", Value::String("Q35"), Value::String("q35")},
      {&server, "availability_zone", Value::String("c"), Value::String("a")},
      {&storage, "capacity", Value::Int(0), Value::Int(10)},
      {&storage, "storage_type", Value::String("fast"), Value::String("vol_fast")},
      {&tmpl, "name", Value::String(""), Value::String("Ubuntu 22.04 LTS")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const auto& validate = c.schema->at(c.attribute).validate;
    // Calling an empty std::function throws, so an attribute without a validator has to end the
    // test here with a clear failure.
    ASSERT_TRUE(static_cast<bool>(validate));
    // Exactly one error, so a bad value is not reported twice.
    EXPECT_EQ(validate(c.bad, c.attribute).errors.size(), 1u);
    EXPECT_TRUE(validate(c.good, c.attribute).errors.empty());
  }
  // The two messages are built differently: the first names the attribute, the second repeats the
  // refused value and lists the accepted ones.
  EXPECT_EQ(tmpl.at("name").validate(Value::String(""), "name").errors.at(0),
            "name must not be empty");
  EXPECT_EQ(storage.at("storage_type").validate(Value::String("fast"), "storage_type").errors.at(0),
            "fast is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak");
}

// Each call builds its own definitions, so provider instances share nothing.
TEST_F(ProviderSchemaTest, EachCallBuildsFreshDefinitions) {
  schema::Provider other = Provider();
  // Both providers are alive at this point, so equal addresses could only mean a shared block. A
  // change made to one definition would then reach the other.
  EXPECT_NE(p_.resources.at("norvane_server").schema.at("storage").elem_block.get(),
            other.resources.at("norvane_server").schema.at("storage").elem_block.get());
  // Separate objects must still describe the same schema, so their shapes are compared as well.
  EXPECT_EQ(Shapes(p_.resources.at("norvane_server").schema),
            Shapes(other.resources.at("norvane_server").schema));
}

}  // namespace
}  // namespace nv::norvane
