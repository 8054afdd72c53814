// The state handle: get with zero values and dotted paths, presence, changes,
// set with schema checks, the identifier, timeouts, and the stored result.
#include "schema/resource_data.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "schema/coerce.h"

namespace nv::schema_test {
namespace {

using schema::ResourceData;

// These tests build a ResourceData handle from a schema, a stored value and a planned value, then
// check what it gives back. Reads come from the planned value, with anything accepted by Set laid
// over it, and change checks compare the stored value with the planned one. State() folds planned
// values and writes into the result to store. Prior and PlannedData are the stored and planned
// sides shared by most tests, so editing either one moves expectations in several of them.
Value Prior() {
  return Obj({{"id", Str("srv-1")},
              {"name", Str("old")},
              {"cores", Value::Int(2)},
              {"labels", Value::Set({Str("b"), Str("a")})},
              {"template",
               Value::List({Obj({{"template_uuid", Str("t1")}, {"password", Str("secret")}})})},
              {"storage",
               Value::Set({Obj({{"object_uuid", Str("z")}, {"bootdevice", Value::Bool(true)}})})}});
}

// Differs from Prior on purpose: name changes, power is unknown and a delete timeout of 90s is
// added, while labels holds the same members listed in the other order. The change, presence and
// timeout tests each rely on one of these differences.
Value PlannedData() {
  return Obj({{"id", Str("srv-1")},
              {"name", Str("new")},
              {"cores", Value::Int(2)},
              {"power", Value::Unknown()},
              {"labels", Value::Set({Str("a"), Str("b")})},
              {"template",
               Value::List({Obj({{"template_uuid", Str("t1")}, {"password", Str("secret")}})})},
              {"storage",
               Value::Set({Obj({{"object_uuid", Str("z")}, {"bootdevice", Value::Bool(true)}})})},
              {"timeouts", Obj({{"delete", Str("90s")}})}});
}

TEST(ResourceData, GetGivesValuesAndZeroValues) {
  const schema::Resource r = ServerLike();
  ResourceData d(r, Prior(), PlannedData());
  EXPECT_EQ(d.Id(), "srv-1");
  // The stored name is "old", so this also shows that getters read the planned side.
  EXPECT_EQ(d.GetString("name"), "new");
  EXPECT_EQ(d.GetInt("cores"), 2);
  EXPECT_EQ(d.GetString("ipv4"), "");  // unset: zero value
  EXPECT_FALSE(d.GetBool("power"));    // unknown: zero value
  EXPECT_EQ(d.GetFloat("price"), 0.0);
  EXPECT_EQ(d.GetStrings("labels"), (std::vector<std::string>{"a", "b"}));  // stable order
  // A dotted path steps through the attribute name, a zero-based element index and then the
  // attribute inside that element.
  EXPECT_EQ(d.GetString("template.0.password"), "secret");
  EXPECT_EQ(d.GetString("template.0.template_uuid"), "t1");
  EXPECT_EQ(d.GetString("template.1.password"), "");  // no such element
  // A last step of "#" reads the number of elements instead of an element.
  EXPECT_EQ(d.GetInt("labels.#"), 2);
  // ASSERT, not EXPECT: the next check indexes element 0, which must exist.
  ASSERT_EQ(d.GetElements("storage").size(), 1u);
  // Block elements come with every attribute, unset ones as zero values.
  EXPECT_EQ(d.GetElements("storage")[0].AsMap().at("capacity"), Value::Int(0));
  // Untyped Get answers null both for a name the schema lacks and for a step into a scalar, where
  // a typed getter would answer its zero value.
  EXPECT_TRUE(d.Get("nonexistent").IsNull());
  EXPECT_TRUE(d.Get("name.0").IsNull());
}

TEST(ResourceData, GetOkReportsPresence) {
  const schema::Resource r = ServerLike();
  ResourceData d(r, Prior(), PlannedData());
  EXPECT_TRUE(d.GetOk("name").second);
  EXPECT_FALSE(d.GetOk("ipv4").second);
  EXPECT_FALSE(d.GetOk("power").second);
  EXPECT_TRUE(d.GetOk("labels").second);
  EXPECT_FALSE(d.GetOk("template.0.nothing").second);
}

TEST(ResourceData, ChangesCompareStoredAndPlanned) {
  const schema::Resource r = ServerLike();
  ResourceData d(r, Prior(), PlannedData());
  EXPECT_TRUE(d.HasChange("name"));
  EXPECT_FALSE(d.HasChange("cores"));
  EXPECT_FALSE(d.HasChange("labels"));  // same set, other order
  EXPECT_FALSE(d.HasChange("ipv4"));    // null both sides
  // The stored value comes first and the planned one second.
  auto [o, n] = d.GetChange("name");
  EXPECT_EQ(o, Str("old"));
  EXPECT_EQ(n, Str("new"));
}

// At plan time (the handle of a plan warning) planned values may not be
// known yet: blocks whose ids are unknown stay apart, and an unknown counts
// as a change even where its zero-filled stand-in equals the stored value.
TEST(ResourceData, ValuesNotKnownYetStayApartAndCountAsChanges) {
  const schema::Resource r = ServerLike();
  const Value u = Value::Unknown();
  auto disk = [](Value uuid) {
    return Obj({{"object_uuid", std::move(uuid)}, {"bootdevice", Value::Bool(false)}});
  };
  // The stored side holds exactly what an unknown reads as: "" for name, and an empty string
  // inside labels and storage. Comparing filled-in values alone would find name unchanged, so
  // HasChange has to look at the unknown itself.
  Value prior = Obj({{"id", Str("srv-1")},
                     {"name", Str("")},
                     {"labels", Value::Set({Str("")})},
                     {"storage", Value::Set({disk(Str(""))})}});
  Value planned = Obj({{"id", Str("srv-1")},
                       {"name", u},
                       {"labels", Value::Set({u, u})},
                       {"storage", Value::Set({disk(u), disk(u)})}});
  ResourceData d(r, prior, planned);
  EXPECT_EQ(d.GetElements("storage").size(), 2u);
  EXPECT_EQ(d.GetInt("storage.#"), 2);
  // Each unknown reads as "", and the two equal results are not merged, since the real values may
  // turn out different.
  EXPECT_EQ(d.GetStrings("labels"), (std::vector<std::string>{"", ""}));
  for (const char* path : {"name", "labels", "storage"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(d.HasChange(path));
    EXPECT_FALSE(d.IsKnown(path));
  }
  // The planned object has no cores entry at all, which counts as a known null, not as a value
  // still to come.
  EXPECT_TRUE(d.IsKnown("cores"));  // null is known
  EXPECT_TRUE(d.IsKnown("id"));
  // Known duplicates in what a reader sees still merge.
  ResourceData known(r, prior, Obj({{"labels", Value::Set({Str("a"), Str("a")})}}));
  EXPECT_EQ(known.GetStrings("labels"), (std::vector<std::string>{"a"}));
}

TEST(ResourceData, SetChecksTheSchema) {
  const schema::Resource r = ServerLike();
  // A null stored value stands for a resource that does not exist yet. The writes below share one
  // handle, so a read sees the accepted writes made before it.
  ResourceData d(r, Value(), PlannedData());
  // A float with no fraction fits an integer attribute and is stored as an integer, as the IsInt
  // check confirms. 4.5 is refused, not cut to 4, and the string "4" is not parsed.
  EXPECT_TRUE(d.Set("cores", Value::Float(4.0)).ok());
  EXPECT_EQ(d.GetInt("cores"), 4);
  EXPECT_TRUE(d.Get("cores").IsInt());
  EXPECT_FALSE(d.Set("cores", Value::Float(4.5)).ok());
  EXPECT_FALSE(d.Set("cores", Str("4")).ok());
  EXPECT_FALSE(d.Set("nonexistent", Str("x")).ok());
  EXPECT_FALSE(d.Set("labels", Str("x")).ok());
  EXPECT_FALSE(d.Set("labels", Value::List({Value::Int(1)})).ok());
  // A list is accepted for a set attribute and becomes a set: z, a, z loses its duplicate and
  // reads back sorted as a, z.
  EXPECT_TRUE(d.Set("labels", Value::List({Str("z"), Str("a"), Str("z")})).ok());
  EXPECT_EQ(d.GetStrings("labels"), (std::vector<std::string>{"a", "z"}));
  EXPECT_FALSE(d.Set("storage", Value::List({Obj({{"bogus", Str("x")}})})).ok());
  EXPECT_TRUE(d.Set("storage", Value::List({Obj({{"object_uuid", Str("q")}})})).ok());
  EXPECT_EQ(d.GetString("storage.0.object_uuid"), "q");
  // The block was written without bootdevice, so reading it gives the zero value.
  EXPECT_FALSE(d.GetBool("storage.0.bootdevice"));
  const auto err = d.Set("name", Value::Int(3));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("name"), std::string::npos);
}

// A value that does not fit is refused with the path of what does not fit,
// at any depth.
TEST(ResourceData, SetErrorsNameWhatDoesNotFit) {
  const schema::Resource r = ServerLike();
  ResourceData d(r, Value(), PlannedData());
  struct Case {
    const char* key;
    Value value;
    const char* want;
  };
  // Indexes in the messages are zero-based: in the labels case "a" fits, so the integer after it
  // is named labels.1. An unknown attribute is reported on the object that holds it, storage.0,
  // with the bad name quoted in the text.
  const Case cases[] = {
      {"cores", Value::Float(4.5), "cores: expected an integer, got 4.5"},
      {"cores", Str("4"), "cores: expected an integer, got a string"},
      {"name", Value::Int(3), "name: expected a string, got a number"},
      {"labels", Str("x"), "labels: expected a set, got a string"},
      {"labels", Value::List({Str("a"), Value::Int(1)}),
       "labels.1: expected a string, got a number"},
      {"storage", Value::List({Obj({{"bogus", Str("x")}})}),
       "storage.0: unknown attribute \"bogus\""},
      {"storage",
       Value::List({Obj({{"object_uuid", Str("q")}}), Obj({{"object_uuid", Value::Int(1)}})}),
       "storage.1.object_uuid: expected a string, got a number"},
      {"template", Value::List({Str("x")}), "template.0: expected an object, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const nv::Error err = d.Set(c.key, c.value);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), c.want);
  }
  Value out;
  // With an empty path, an error about the object itself is headed "value". An error about an
  // element still appends its index to the empty path, which is why the last message below starts
  // with ".0".
  EXPECT_EQ(schema::CoerceObject(r.schema, Str("x"), "", &out).message(),
            "value: expected an object, got a string");
  EXPECT_EQ(schema::CoerceObject(r.schema, Obj({{"zzz", Str("x")}}), "", &out).message(),
            "value: unknown attribute \"zzz\"");
  EXPECT_EQ(
      schema::Coerce(r.schema.at("labels"), Value::List({Value::Bool(true)}), "", &out).message(),
      ".0: expected a string, got a boolean");
}

TEST(ResourceData, StateOverlaysWritesAndDropsUnknowns) {
  const schema::Resource r = ServerLike();
  ResourceData d(r, Value(), PlannedData());
  EXPECT_TRUE(d.Set("price", Value::Float(2.5)).ok());
  Value state = d.State();
  // price is missing from the planned data, so it can only come from the Set call.
  EXPECT_EQ(state.AsMap().at("price"), Value::Float(2.5));
  EXPECT_TRUE(state.AsMap().at("power").IsNull());  // unknown and not set
  EXPECT_EQ(state.AsMap().at("name"), Str("new"));
  EXPECT_EQ(state.AsMap().at("id"), Str("srv-1"));
  // An empty id means the resource is gone, so the whole state becomes null whatever else was
  // planned or written. IdWasSet tells that SetId was called, not that the id is non-empty.
  d.SetId("");
  EXPECT_TRUE(d.State().IsNull());
  EXPECT_TRUE(d.IdWasSet());
}

TEST(ResourceData, TimeoutPrefersUserThenDeclaredThenTwentyMinutes) {
  const schema::Resource r = ServerLike();
  ResourceData with_user(r, Prior(), PlannedData());
  EXPECT_EQ(with_user.Timeout(schema::Operation::kDelete), std::chrono::seconds(90));
  // Prior has no timeouts entry, so passing it as the planned side removes the user's choice.
  // Delete then falls back to the resource's own 3 minutes, and create, with none declared, to the
  // default of 20.
  ResourceData declared(r, Prior(), Prior());
  EXPECT_EQ(declared.Timeout(schema::Operation::kDelete), std::chrono::minutes(3));
  EXPECT_EQ(declared.Timeout(schema::Operation::kCreate), std::chrono::minutes(20));
  // A delete has no planned values; the stored timeouts apply.
  ResourceData deleting(r, PlannedData(), Value());
  EXPECT_EQ(deleting.Timeout(schema::Operation::kDelete), std::chrono::seconds(90));
}

TEST(ResourceData, ProviderConfigHandle) {
  schema::Provider p;
  p.schema["uuid"] = String().Required();
  // A provider handle takes a single value, with no stored side to compare. Its config holds no
  // id, so Id() is empty.
  ResourceData d(p, Obj({{"uuid", Str("u")}}));
  EXPECT_EQ(d.GetString("uuid"), "u");
  EXPECT_EQ(d.Id(), "");
}

}  // namespace
}  // namespace nv::schema_test
