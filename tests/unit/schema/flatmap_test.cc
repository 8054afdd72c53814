// The flat-map form of Terraform 0.11's states: the key forms of lists,
// sets (helper/schema's element hashes), maps, unknowns and nested blocks,
// reading back what was written, tolerance for other writers' hash keys, and
// errors that name the key.
#include "schema/flatmap.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "schema/attribute_builder.h"
#include "schema/coerce.h"
#include "schema/duration.h"
#include "schema/effective_schema.h"

namespace nv::schema_flatmap_test {
namespace {

using schema::Attribute;
using schema::Bool;
using schema::FlatMap;
using schema::Flatten;
using schema::Float;
using schema::FormatDuration;
using schema::Int;
using schema::kUnknownMarker;
using schema::ListOf;
using schema::MapOf;
using schema::SchemaMap;
using schema::SetElementHash;
using schema::SetOf;
using schema::String;
using schema::Type;
using schema::Unflatten;
using schema::Value;

// A resource with one attribute of every shape the mapping knows.
SchemaMap TestSchema() {
  // The computed attributes inside the blocks, size and name, let the tests tell configurable
  // values from those that a set element's hash must leave out.
  SchemaMap s;
  s["name"] = String().Optional();
  s["count"] = Int().Optional();
  s["ratio"] = Float().Optional();
  s["on"] = Bool().Optional();
  s["tags"] = MapOf(Type::kString).Optional();
  s["labels"] = SetOf(Type::kString).Optional();
  s["ports"] = ListOf(Type::kInt).Optional();
  s["storage"] =
      ListOf({{"object_uuid", String().Optional()}, {"size", Int().Computed()}}).Optional();
  s["disk"] = SetOf({{"uuid", String().Optional()},
                     {"boot", Bool().Optional()},
                     {"name", String().Computed()}})
                  .Optional();
  // The attributes are wrapped in a resource because EffectiveSchema works on one. Its result also
  // knows "id" and "timeouts", which the cases below use although they are not declared here.
  schema::Resource r;
  r.schema = s;
  r.timeouts[schema::Operation::kCreate] = std::chrono::minutes(5);
  return schema::EffectiveSchema(r);
}

Value Obj(std::map<std::string, Value> m) { return Value::Object(std::move(m)); }
Value S(const char* s) { return Value::String(s); }

// The marker as a std::string, so that it can stand as a value in the FlatMap initialisers below.
const std::string kU(kUnknownMarker);

// One object and its flat form, used in both directions: written from the object, and read back
// from the flat map unless round_trips is false.
struct Case {
  const char* name;
  Value object;
  FlatMap flat;
  bool round_trips;  // unknowns read back as unknown, but blocks as a whole
};

// The expected maps are complete, so a key that should not be written fails a case just as a
// missing one does. In the "d2" element boot is unset: it counts towards the hash but gets no key
// of its own. The timeouts row does not round-trip because its flat form has nothing to restore
// them from.
std::vector<Case> Cases() {
  return {
      {"scalars",
       Obj({{"name", S("web")},
            {"count", Value::Int(3)},
            {"ratio", Value::Float(1.5)},
            {"on", Value::Bool(true)},
            {"id", S("i-1")}}),
       {{"name", "web"}, {"count", "3"}, {"ratio", "1.5"}, {"on", "true"}, {"id", "i-1"}},
       true},
      {"null attributes are left out",
       Obj({{"name", Value::Null()}, {"id", S("i-1")}}),
       {{"id", "i-1"}},
       true},
      {"list of blocks counts with # and numbers its elements",
       Obj({{"storage", Value::List({Obj({{"object_uuid", S("u1")}, {"size", Value::Int(10)}}),
                                     Obj({{"object_uuid", S("u2")}})})}}),
       {{"storage.#", "2"},
        {"storage.0.object_uuid", "u1"},
        {"storage.0.size", "10"},
        {"storage.1.object_uuid", "u2"}},
       true},
      {"empty list", Obj({{"ports", Value::List({})}}), {{"ports.#", "0"}}, true},
      {"list of scalars",
       Obj({{"ports", Value::List({Value::Int(80), Value::Int(443)})}}),
       {{"ports.#", "2"}, {"ports.0", "80"}, {"ports.1", "443"}},
       true},
      // crc32("a;") and crc32("b;"): helper/schema's HashSchema of a string.
      {"set of strings is keyed by helper/schema's hash",
       Obj({{"labels", Value::Set({S("a"), S("b")})}}),
       {{"labels.#", "2"}, {"labels.2352259389", "a"}, {"labels.2803495678", "b"}},
       true},
      // crc32("boot:1;uuid:d1;"): configurable attributes only, sorted.
      {"set of blocks hashes the configurable attributes",
       Obj({{"disk",
             Value::Set({Obj(
                 {{"uuid", S("d1")}, {"boot", Value::Bool(true)}, {"name", S("filled-in")}})})}}),
       {{"disk.#", "1"},
        {"disk.3066734579.uuid", "d1"},
        {"disk.3066734579.boot", "true"},
        {"disk.3066734579.name", "filled-in"}},
       true},
      {"unset optional in a set element hashes as its zero value",
       Obj({{"disk", Value::Set({Obj({{"uuid", S("d2")}})})}}),
       {{"disk.#", "1"}, {"disk.1915068174.uuid", "d2"}},
       true},
      {"map counts with % and keeps dotted keys",
       Obj({{"tags", Value::Map({{"env", S("prod")}, {"k.x", S("v")}})}}),
       {{"tags.%", "2"}, {"tags.env", "prod"}, {"tags.k.x", "v"}},
       true},
      {"unknown scalar and collections",
       Obj({{"name", Value::Unknown()},
            {"labels", Value::Unknown()},
            {"tags", Value::Unknown()},
            {"storage", Value::Unknown()}}),
       {{"name", kU}, {"labels.#", kU}, {"tags.%", kU}, {"storage.#", kU}},
       true},
      {"timeouts are not attributes",
       Obj({{"id", S("i-1")}, {"timeouts", Obj({{"create", S("10m")}})}}),
       {{"id", "i-1"}},
       false},
  };
}

TEST(Flatmap, WritesTheHostsKeyForms) {
  const SchemaMap s = TestSchema();
  for (const Case& c : Cases()) {
    Value fitted;
    // The cases name just a few attributes. Coercion first fits each object to the full schema,
    // which gives the form the engine works with.
    ASSERT_TRUE(schema::CoerceObject(s, c.object, "", &fitted).ok()) << c.name;
    EXPECT_EQ(Flatten(s, fitted), c.flat) << c.name;
  }
}

TEST(Flatmap, ReadsBackWhatItWrote) {
  const SchemaMap s = TestSchema();
  for (const Case& c : Cases()) {
    if (!c.round_trips) continue;
    Value fitted, back;
    ASSERT_TRUE(schema::CoerceObject(s, c.object, "", &fitted).ok()) << c.name;
    // Reads the handwritten map, not the output of Flatten, so an error made the same way in both
    // directions cannot hide.
    ASSERT_TRUE(Unflatten(s, c.flat, &back).ok()) << c.name;
    // The comparison is with the coerced object, since reading also yields the attributes that the
    // flat map leaves out.
    EXPECT_EQ(back, fitted) << c.name << ": " << back.DebugString();
  }
}

TEST(Flatmap, ElementWithAnUnknownConfiguredValueHasATildeKey) {
  const SchemaMap s = TestSchema();
  // The unknown uuid is configurable and so takes part in the hash, which cannot be final until
  // the value is known. The "~" marks such a key.
  Value e =
      Obj({{"uuid", Value::Unknown()}, {"boot", Value::Bool(false)}, {"name", Value::Null()}});
  const std::string key = SetElementHash(s.at("disk"), e);
  // Must stop the test on an empty key, because the next line reads its first character.
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key[0], '~');
  // Computed values never move an element.
  Value a = Obj({{"uuid", S("d1")}, {"boot", Value::Bool(true)}, {"name", S("x")}});
  Value b = Obj({{"uuid", S("d1")}, {"boot", Value::Bool(true)}, {"name", S("y")}});
  EXPECT_EQ(SetElementHash(s.at("disk"), a), SetElementHash(s.at("disk"), b));
}

// The engine keeps set elements that hold unknowns apart; this host keys
// them by a "~" hash, so those with one key are one element (as helper/
// schema's sets hold them), and elements with different keys stay two.
TEST(Flatmap, SetElementsNotKnownYetAreKeyedAsTheHostKeysThem) {
  const SchemaMap s = TestSchema();
  // Uuid and name are unknown in every element built here, so boot alone decides whether two of
  // them share a key.
  auto disk = [](bool boot) {
    return Obj(
        {{"uuid", Value::Unknown()}, {"boot", Value::Bool(boot)}, {"name", Value::Unknown()}});
  };
  struct KeyCase {
    const char* name;
    Value disks;
    size_t elements;    // in the engine
    std::string count;  // in the flat map
  };
  // In the last row the two equal unknown elements share one key and the known d1 has its own, so
  // three engine elements are counted as "2".
  const std::vector<KeyCase> cases = {
      {"same key", Value::Set({disk(false), disk(false)}), 2, "1"},
      {"different keys", Value::Set({disk(false), disk(true)}), 2, "2"},
      {"beside a known element",
       Value::Set(
           {disk(false), disk(false), Obj({{"uuid", S("d1")}, {"boot", Value::Bool(true)}})}),
       3, "2"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the starting point: the engine's set has not merged the equal elements, so any
    // merging seen below is done by Flatten.
    ASSERT_EQ(c.disks.AsElements().size(), c.elements);
    const FlatMap flat = Flatten(s, Obj({{"disk", c.disks}}));
    EXPECT_EQ(flat.at("disk.#"), c.count);
    std::set<std::string> keys;
    for (const auto& [k, v] : flat) {
      // Cuts the element key out of the flat key. In "disk.K.uuid" the search from position 5
      // finds the second dot, and the text between is K. The count key is skipped because it
      // belongs to no element.
      if (k.rfind("disk.", 0) == 0 && k != "disk.#") keys.insert(k.substr(5, k.find('.', 5) - 5));
    }
    // The written count has to match the distinct element keys, or a reader would expect more
    // elements than it finds.
    EXPECT_EQ(std::to_string(keys.size()), c.count);
  }
}

TEST(Flatmap, ReadsOtherWritersHashKeysAndIgnoresUnknownKeys) {
  const SchemaMap s = TestSchema();
  // Keys such as 17, 99 and 5 are not computed from the values. Reading uses them just to group
  // entries, so disk.5.uuid and disk.5.boot form one element.
  FlatMap flat = {
      {"id", "i-1"},   {"labels.#", "2"},    {"labels.17", "x"},       {"labels.99", "y"},
      {"disk.#", "1"}, {"disk.5.uuid", "d"}, {"disk.5.boot", "false"}, {"retired_attribute", "1"},
      {"count", "7"}};
  Value v;
  ASSERT_TRUE(Unflatten(s, flat, &v).ok());
  EXPECT_EQ(v.AsMap().at("labels"), Value::Set({S("x"), S("y")}));
  EXPECT_EQ(v.AsMap().at("count"), Value::Int(7));
  ASSERT_EQ(v.AsMap().at("disk").AsElements().size(), 1u);
  EXPECT_EQ(v.AsMap().at("disk").AsElements()[0].AsMap().at("uuid"), S("d"));
  EXPECT_FALSE(v.AsMap().count("retired_attribute"));
}

TEST(Flatmap, RefusesBadInputNamingTheKey) {
  const SchemaMap s = TestSchema();
  struct Bad {
    FlatMap flat;
    const char* names;
  };
  // Counts must be numbers, not negative and within a sensible size: 99999999999 is all digits and
  // still refused. The other rows are scalars that do not fit their type, the last inside a list,
  // where the error must name ports.0 and not just ports.
  for (const Bad& b : std::vector<Bad>{{{{"storage.#", "two"}}, "storage.#"},
                                       {{{"storage.#", "99999999999"}}, "storage.#"},
                                       {{{"ports.#", "-1"}}, "ports.#"},
                                       {{{"count", "3.5"}}, "count"},
                                       {{{"on", "yes"}}, "on"},
                                       {{{"ports.#", "1"}, {"ports.0", "eighty"}}, "ports.0"}}) {
    Value v;
    nv::Error e = Unflatten(s, b.flat, &v);
    ASSERT_FALSE(e.ok()) << b.names;
    EXPECT_NE(e.message().find(b.names), std::string::npos) << e.message();
  }
}

// Units that are zero are left out, so two hours is "2h" and 90 seconds is "1m30s". A fraction
// stays within the seconds, as in "1.5s", and zero still needs a unit, giving "0s".
TEST(Flatmap, DurationsInTheShortForm) {
  using namespace std::chrono;
  // Nanoseconds can hold each of the coarser units in the table without loss, so the rows convert
  // implicitly.
  struct D {
    nanoseconds d;
    const char* text;
  };
  for (const D& c : std::vector<D>{{minutes(10), "10m"},
                                   {seconds(90), "1m30s"},
                                   {hours(1) + minutes(30), "1h30m"},
                                   {hours(2), "2h"},
                                   {milliseconds(1500), "1.5s"},
                                   {nanoseconds(0), "0s"}}) {
    EXPECT_EQ(FormatDuration(c.d), c.text);
    auto back = schema::ParseDuration(c.text);
    ASSERT_TRUE(back) << c.text;
    // Parsing is compared at millisecond precision. No row has a finer part, so the cast drops
    // nothing.
    EXPECT_EQ(duration_cast<milliseconds>(c.d), *back) << c.text;
  }
}

}  // namespace
}  // namespace nv::schema_flatmap_test
