// Values: the stable order of sets, numeric equality, accessors, and
// unknowns turned into nulls.
#include "schema/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "schema/zero_value.h"

namespace {

using nv::schema::Value;

TEST(Value, SetsAreSortedAndDeduplicated) {
  Value a = Value::Set({Value::String("b"), Value::String("a"), Value::String("b")});
  Value b = Value::Set({Value::String("a"), Value::String("b")});
  ASSERT_EQ(a.AsElements().size(), 2u);
  EXPECT_EQ(a.AsElements()[0].AsString(), "a");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Value::List({Value::String("a"), Value::String("b")}));  // kinds differ
}

// Which set elements merge: only wholly known equal ones. An element with an
// unknown anywhere inside it stands for a value not chosen yet (the host's
// rule), so it is never a duplicate of another element.
TEST(Value, SetsMergeOnlyWhollyKnownElements) {
  const Value u = Value::Unknown();
  auto net = [](Value uuid, bool boot) {
    return Value::Object({{"object_uuid", std::move(uuid)}, {"bootdevice", Value::Bool(boot)}});
  };
  struct Case {
    const char* name;
    std::vector<Value> elements;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"two unknowns", {u, u}, 2},
      {"three unknowns", {u, u, u}, 3},
      {"unknown plus a known value", {u, Value::String("a")}, 2},
      {"unknown plus known duplicates", {Value::String("a"), u, Value::String("a")}, 2},
      {"blocks with one unknown attribute each", {net(u, false), net(u, false)}, 2},
      {"block with an unknown beside an equal known block",
       {net(Value::String("n1"), false), net(u, false), net(Value::String("n1"), false)},
       2},
      {"nested unknown deep inside",
       {Value::Object({{"a", Value::List({u})}}), Value::Object({{"a", Value::List({u})}})},
       2},
      {"list of sets: sets holding unknowns",
       {Value::List({Value::Set({u})}), Value::List({Value::Set({u})})},
       2},
      {"known duplicates still merge",
       {Value::String("b"), Value::String("a"), Value::String("b")},
       2},
      {"known duplicate blocks still merge",
       {net(Value::String("n1"), true), net(Value::String("n1"), true)},
       1},
      {"known numbers equal by value merge", {Value::Int(3), Value::Float(3.0)}, 1},
      {"null elements are known and merge", {Value::Null(), Value::Null()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value s = Value::Set(c.elements);
    EXPECT_EQ(s.AsElements().size(), c.want) << s.DebugString();
    // The stable order does not depend on the order given.
    std::vector<Value> reversed(c.elements.rbegin(), c.elements.rend());
    EXPECT_EQ(Value::Set(reversed), s);
    // Rebuilding a set from its own elements keeps it as it is.
    EXPECT_EQ(Value::Set(s.AsElements()).AsElements().size(), c.want);
  }
}

TEST(Value, SetMergingFollowsTheGivenFlags) {
  const Value a = Value::String("a");
  // Filled-in copies of unknowns: equal, but kept apart as told.
  EXPECT_EQ(Value::SetMerging({a, a, a}, {false, false, true}).AsElements().size(), 3u);
  EXPECT_EQ(Value::SetMerging({a, a, a}, {true, false, true}).AsElements().size(), 2u);
  EXPECT_EQ(Value::SetMerging({a, a}, {true, true}).AsElements().size(), 1u);
  EXPECT_EQ(Value::SetMerging({Value::String("b"), a}, {true, true}).AsElements()[0], a);
}

TEST(Value, NumbersCompareByValue) {
  EXPECT_EQ(Value::Int(3), Value::Float(3.0));
  EXPECT_LT(Value::Int(3), Value::Float(3.5));
  EXPECT_LT(Value::Float(-0.5), Value::Int(0));
  // Near 2^63 a double cannot tell neighbouring integers apart; the order
  // must stay exact so that sets of such numbers sort correctly.
  const int64_t big = std::numeric_limits<int64_t>::max();
  EXPECT_LT(Value::Int(big - 1), Value::Int(big));
  EXPECT_LT(Value::Int(big), Value::Float(9223372036854775808.0));
  Value s = Value::Set({Value::Int(big), Value::Float(9223372036854775808.0), Value::Int(big - 1),
                        Value::Float(std::nan(""))});
  EXPECT_EQ(s.AsElements().size(), 4u);
}

TEST(Value, AccessorsGiveZeroValuesForOtherKinds) {
  EXPECT_EQ(Value::String("x").AsInt(), 0);
  EXPECT_EQ(Value::Int(2).AsString(), "");
  EXPECT_TRUE(Value::Null().AsElements().empty());
  EXPECT_TRUE(Value::Unknown().AsMap().empty());
  EXPECT_EQ(Value::Float(-2.7).AsInt(), -2);
  EXPECT_EQ(Value::Float(1e300).AsInt(), std::numeric_limits<int64_t>::max());
}

TEST(Value, WhollyKnownLooksInside) {
  EXPECT_TRUE(Value::Object({{"a", Value::List({Value::Int(1)})}}).IsWhollyKnown());
  EXPECT_FALSE(Value::Object({{"a", Value::List({Value::Unknown()})}}).IsWhollyKnown());
  EXPECT_NE(Value::Unknown(), Value::Null());
  EXPECT_EQ(Value::Unknown(), Value::Unknown());
}

// What a state holds of values not known yet: nulls in their place, and the
// set elements that then become equal merged. A value with nothing unknown
// comes back as it is, except a set that holds equal elements kept apart
// (SetMerging), which merges as Value::Set would merge it.
TEST(Value, UnknownsBecomeNulls) {
  const Value a = Value::String("a");
  const Value b = Value::String("b");
  const Value u = Value::Unknown();
  auto obj = [](Value v) { return Value::Object({{"x", std::move(v)}}); };
  struct Case {
    const char* name;
    Value in;
    Value want;
  };
  const Case cases[] = {
      {"a scalar", a, a},
      {"an unknown", u, Value::Null()},
      {"a known object", Value::Object({{"x", a}, {"y", Value::Int(3)}}),
       Value::Object({{"x", a}, {"y", Value::Int(3)}})},
      {"an unknown in an object", Value::Object({{"x", u}, {"y", b}}),
       Value::Object({{"x", Value::Null()}, {"y", b}})},
      {"a list keeps its order", Value::List({b, u, a}), Value::List({b, Value::Null(), a})},
      {"a known set", Value::Set({b, a}), Value::Set({a, b})},
      {"set elements that become equal merge", Value::Set({obj(u), obj(u), obj(a)}),
       Value::Set({obj(Value::Null()), obj(a)})},
      {"equal elements kept apart merge", Value::SetMerging({a, a, b}, {false, false, true}),
       Value::Set({a, b})},
      {"deep inside a map", Value::Map({{"k", Value::List({obj(Value::Set({u, a}))})}}),
       Value::Map({{"k", Value::List({obj(Value::Set({Value::Null(), a}))})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = nv::schema::UnknownsToNull(c.in);
    EXPECT_EQ(got, c.want) << got.DebugString();
    EXPECT_EQ(got.AsElements().size(), c.want.AsElements().size());
    EXPECT_TRUE(got.IsWhollyKnown());
  }
}

}  // namespace
