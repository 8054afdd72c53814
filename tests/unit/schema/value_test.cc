// Values: the stable order of sets, numeric equality, accessors.
#include "schema/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using schema::Value;

TEST(Value, SetsAreSortedAndDeduplicated) {
  Value a = Value::Set({Value::String("b"), Value::String("a"), Value::String("b")});
  Value b = Value::Set({Value::String("a"), Value::String("b")});
  ASSERT_EQ(a.AsElements().size(), 2u);
  EXPECT_EQ(a.AsElements()[0].AsString(), "a");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Value::List({Value::String("a"), Value::String("b")}));  // kinds differ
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

}  // namespace
