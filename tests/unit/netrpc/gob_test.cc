// The gob codec against byte strings derived by hand from the format, and
// round trips of the shapes the host's calls carry.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/netrpc/gob/codec.h"
#include "test_bytes.h"

namespace nv::plugin::netrpc::gob {
namespace {

using testing::Hex;
using testing::Unhex;

TEST(GobPrimitives, EncodeAsTheFormatSays) {
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // The Append functions add to the end of a string; starting from an empty one leaves just the
  // bytes of the one number.
  auto uint_of = [](uint64_t u) {
    std::string s;
    AppendUint(&s, u);
    return s;
  };
  auto int_of = [](int64_t i) {
    std::string s;
    AppendInt(&s, i);
    return s;
  };
  auto float_of = [](double d) {
    std::string s;
    AppendFloat(&s, d);
    return s;
  };
  // A value below 128 is its own byte; a larger one is preceded by its negated byte count, so 256
  // is fe (-2) and then 01 00. A signed number is shifted left by one, with its bits inverted and
  // the low bit set when negative: 22 gives 44 (2c), and -65 gives 64 * 2 + 1 = 129 (ff 81). A
  // float's eight bytes are reversed first, which moves the zero bytes of 17.0 to the front, where
  // they drop out.
  const Case cases[] = {
      {"uint 0", uint_of(0), "00"},
      {"uint 7", uint_of(7), "07"},
      {"uint 127", uint_of(127), "7f"},
      {"uint 128", uint_of(128), "ff 80"},
      {"uint 256", uint_of(256), "fe 01 00"},
      {"uint max", uint_of(UINT64_MAX), "f8 ff ff ff ff ff ff ff ff"},
      {"int 0", int_of(0), "00"},
      {"int -1", int_of(-1), "01"},
      {"int 22", int_of(22), "2c"},
      {"int -65", int_of(-65), "ff 81"},
      {"int -129", int_of(-129), "fe 01 01"},
      {"int min", int_of(INT64_MIN), "f8 ff ff ff ff ff ff ff ff"},
      {"float 17", float_of(17.0), "fe 31 40"},
      {"float 0", float_of(0.0), "00"},
  };
  // Taking the expected text through Unhex and back gives it the same layout as the result, and a
  // failure prints both as readable hex.
  for (const Case& c : cases) EXPECT_EQ(Hex(c.got), Hex(Unhex(c.want))) << c.what;
}

// The example of Go's own documentation: type Point struct{X, Y int} and
// Point{22, 33}, the first type defined on the stream.
const char* kPointStream =
    "1f ff 81 03 01 01 05 50 6f 69 6e 74 01 ff 82 00"
    "01 02 01 01 58 01 04 00 01 01 59 01 04 00 00 00"
    "07 ff 82 01 2c 01 42 00";

// The order of the fields matters: X is field 0 and Y field 1, and the stream names fields by
// their distance from the previous one.
TypePtr PointType() { return Type::Struct("Point", {{"X", Type::Int()}, {"Y", Type::Int()}}); }

TEST(GobEncoder, WritesTheDocumentedPointExample) {
  Encoder enc;
  std::string out;
  ASSERT_TRUE(
      enc.Encode(PointType(), Value::Struct({{"X", Value::Int(22)}, {"Y", Value::Int(33)}}), &out)
          .ok());
  EXPECT_EQ(Hex(out), Hex(Unhex(kPointStream)));
}

TEST(GobEncoder, DefinesEachTypeOncePerStream) {
  // One encoder serves both calls because it is the encoder that remembers which types the stream
  // has defined; a second one would send the definition of Point again.
  Encoder enc;
  TypePtr point = PointType();
  std::string first, second;
  ASSERT_TRUE(
      enc.Encode(point, Value::Struct({{"X", Value::Int(22)}, {"Y", Value::Int(33)}}), &first)
          .ok());
  // X is absent from the value and is skipped without an error. Counting starts before field 0, so
  // reaching Y directly is a step of 2.
  ASSERT_TRUE(enc.Encode(point, Value::Struct({{"Y", Value::Int(-1)}}), &second).ok());
  // Only the value: id 65, field 1 (delta 2) = -1, end.
  EXPECT_EQ(Hex(second), "05 ff 82 02 01 00");
}

TEST(GobEncoder, SingletonsAndNetRpcShapes) {
  struct Case {
    const char* what;
    TypePtr type;
    Value value;
    const char* want;
  };
  // Type ids are written as signed numbers, hence doubled: id 3 appears as 06, string's id 6 as 0c
  // and bool's id 1 as 02. The 00 after the id marks a value that is not a struct. For the empty
  // struct, the first message (0a, ten bytes) is the definition and the second the value.
  const Case cases[] = {
      // A uint32 reply (the broker id of Dispense): type id 3, field 0, 1.
      {"uint", Type::Uint(), Value::Uint(1), "03 06 00 01"},
      {"string", Type::String(), Value::String("provider"), "0b 0c 00 08 70 72 6f 76 69 64 65 72"},
      {"bool", Type::Bool(), Value::Bool(true), "03 02 00 01"},
      // A nil interface{} (the argument of Plugin.Resources).
      {"nil interface", Type::Interface(), Value(), "03 10 00 00"},
      // struct{}: defined as an unnamed struct without fields, then "00".
      {"empty struct", Type::Struct("", {}), Value::Struct({}),
       "0a ff 81 03 01 02 ff 82 00 00 00 03 ff 82 00"},
  };
  for (const Case& c : cases) {
    // A new encoder per case starts a new stream, so the struct gets the first free id again and
    // no case depends on those before it.
    Encoder enc;
    std::string out;
    ASSERT_TRUE(enc.Encode(c.type, c.value, &out).ok()) << c.what;
    EXPECT_EQ(Hex(out), Hex(Unhex(c.want))) << c.what;
  }
}

TEST(GobEncoder, LeavesOutZeroFieldsAsGoDoes) {
  TypePtr t = Type::Struct("T", {{"S", Type::String()},
                                 {"B", Type::Bool()},
                                 {"L", Type::Slice(Type::String())},
                                 {"M", Type::Map(Type::String(), Type::String())},
                                 {"P", Type::Struct("Inner", {{"A", Type::Int()}})}});
  Encoder enc;
  std::string defs;
  // This first call takes the type definitions out of the way, so the cases below see the value
  // message alone. A nil value is accepted here for a struct type.
  ASSERT_TRUE(enc.Encode(t, Value(), &defs).ok());
  struct Case {
    const char* what;
    Value value;
    const char* want;  // the value message only
  };
  // The fields are numbered from 0, so M is field 3 and is reached by a step of 4, and P is field
  // 4 with a step of 5. After P's step, one 00 ends the inner struct and the next one the outer.
  // An empty list is left out like other zero values, unlike an empty map.
  const Case cases[] = {
      {"all zero",
       Value::Struct({{"S", Value::String("")}, {"B", Value::Bool(false)}, {"L", Value::List({})}}),
       "03 ff 82 00"},
      // An empty but present map is sent (count 0); so is a present empty struct.
      {"empty map", Value::Struct({{"M", Value::Map({})}}), "05 ff 82 04 00 00"},
      {"empty struct", Value::Struct({{"P", Value::Struct({})}}), "05 ff 82 05 00 00"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(enc.Encode(t, c.value, &out).ok()) << c.what;
    EXPECT_EQ(Hex(out), Hex(Unhex(c.want))) << c.what;
  }
}

TEST(GobEncoder, RejectsValuesThatDoNotFitTheType) {
  TypePtr t = Type::Struct("T", {{"S", Type::String()}, {"U", Type::Uint()}});
  struct Case {
    const char* what;
    TypePtr type;
    Value value;
    const char* message;
  };
  // A value that does not fit a field is reported under the path of that field, such as "T.S: ",
  // while an unknown field is reported by the struct itself and has no such prefix.
  const Case cases[] = {
      {"unknown field", t, Value::Struct({{"Nope", Value::Int(1)}}),
       "gob: type T has no field Nope"},
      {"wrong kind", t, Value::Struct({{"S", Value::Int(1)}}),
       "T.S: gob: cannot encode a int value as Go type string"},
      {"negative uint", t, Value::Struct({{"U", Value::Int(-1)}}),
       "T.U: gob: cannot encode a int value as Go type uint"},
      {"unregistered interface", Type::Interface(), Value::Interface("main.Secret", Value::Int(1)),
       "gob: type not registered for interface: main.Secret"},
  };
  for (const Case& c : cases) {
    Encoder enc;
    // The output starts with text of its own to show that a failed Encode leaves it as it was,
    // with neither a type definition nor part of a value added.
    std::string out = "keep";
    nv::Error e = enc.Encode(c.type, c.value, &out);
    ASSERT_FALSE(e.ok()) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
    EXPECT_EQ(out, "keep") << c.what;
  }
}

// Reads the first value of a stream with a new decoder, so no type is known beforehand. The error
// goes out through the pointer; cases that expect a failure ignore the returned value.
Value DecodeOne(std::string_view bytes, nv::Error* error) {
  MemorySource src(bytes);
  Decoder dec(&src);
  Value v;
  *error = dec.Decode(&v);
  return v;
}

TEST(GobDecoder, ReadsTheDocumentedPointExample) {
  nv::Error e;
  Value v = DecodeOne(Unhex(kPointStream), &e);
  ASSERT_TRUE(e.ok()) << e.message();
  // The decoder was told nothing about Point: the names X and Y come from the definition in the
  // stream.
  EXPECT_EQ(v, Value::Struct({{"X", Value::Int(22)}, {"Y", Value::Int(33)}}));
}

// A value shaped like ResourceConfig.Raw: interfaces inside maps inside
// interfaces, of every registered name.
Value NestedConfig() {
  // The name has to be spelled exactly as registered, with the space before the braces; the
  // encoder refuses an interface whose type name it does not know.
  auto iface_map = [](std::vector<MapEntry> e) {
    return Value::Interface("map[string]interface {}", Value::Map(std::move(e)));
  };
  // The Config field of ConfigType is left unset. The second element of "disks" is a nil
  // interface, which has to keep its place in the list on the way back.
  return Value::Struct({
      {"ComputedKeys", StringList({"a.0", "b"})},
      {"Raw",
       Value::Map({
           {Value::String("name"), Value::Interface("string", Value::String("web"))},
           {Value::String("count"), Value::Interface("int", Value::Int(3))},
           {Value::String("ratio"), Value::Interface("float64", Value::Float(0.5))},
           {Value::String("on"), Value::Interface("bool", Value::Bool(true))},
           {Value::String("tags"), Value::Interface("map[string]string", StringMap({{"k", "v"}}))},
           {Value::String("disks"),
            Value::Interface("[]interface {}",
                             Value::List({iface_map({{Value::String("size"),
                                                      Value::Interface("int", Value::Int(10))}}),
                                          Value()}))},
           {Value::String("nets"),
            Value::Interface(
                "[]map[string]interface {}",
                Value::List({Value::Map(
                    {{Value::String("x"), Value::Interface("string", Value::String("y"))}})}))},
       })},
  });
}

TypePtr ConfigType() {
  return Type::Struct("ResourceConfig", {{"ComputedKeys", Type::Slice(Type::String())},
                                         {"Raw", Type::Map(Type::String(), Type::Interface())},
                                         {"Config", Type::Map(Type::String(), Type::Interface())}});
}

TEST(GobRoundTrip, NestedInterfacesOfEveryRegisteredName) {
  Encoder enc;
  std::string stream;
  ASSERT_TRUE(enc.Encode(ConfigType(), NestedConfig(), &stream).ok());
  ASSERT_TRUE(enc.Encode(ConfigType(), NestedConfig(), &stream).ok());  // types already defined
  MemorySource src(stream);
  Decoder dec(&src);
  // The second value carries no definitions of its own, so it can be read only because the decoder
  // keeps those that came with the first.
  for (int i = 0; i < 2; ++i) {
    Value v;
    nv::Error e = dec.Decode(&v);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(v, NestedConfig()) << v.DebugString();
  }
  // At the end of the stream Decode fails like any other read, and at_end is what tells this from
  // a message cut short.
  Value v;
  bool at_end = false;
  EXPECT_FALSE(dec.Decode(&v, &at_end).ok());
  EXPECT_TRUE(at_end);
}

TEST(GobRoundTrip, ScalarsKeepTheirValues) {
  struct Case {
    TypePtr type;
    Value value;
  };
  // Values at the edges: INT64_MIN has no positive counterpart, UINT64_MAX fills all eight bytes,
  // and the string holds a NUL, so its length 3 must be given or it would end after "a". The zero
  // inside the array must be sent, because elements carry no field numbers by which one could be
  // skipped.
  const Case cases[] = {
      {Type::Int(), Value::Int(INT64_MIN)},
      {Type::Uint(), Value::Uint(UINT64_MAX)},
      {Type::Float(), Value::Float(-1.25e300)},
      {Type::String(), Value::String(std::string("a\0b", 3))},
      {Type::Bytes(), Value::Bytes("\x01\xff")},
      {Type::Array(Type::Int(), 3), Value::List({Value::Int(1), Value::Int(0), Value::Int(-2)})},
  };
  for (const Case& c : cases) {
    Encoder enc;
    std::string out;
    ASSERT_TRUE(enc.Encode(c.type, c.value, &out).ok()) << c.value.DebugString();
    nv::Error e;
    EXPECT_EQ(DecodeOne(out, &e), c.value);
    EXPECT_TRUE(e.ok()) << e.message();
  }
}

TEST(GobDecoder, RejectsBadInputWithAClearError) {
  std::string deep;  // 200 nested interfaces of []interface {} (type id 65)
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Lengths are checked before they are believed: the huge message is refused on its prefix, with
  // no body behind it, and the string of 9 bytes with 0 left. In "field out of range", the first
  // 32 bytes of the Point stream are the length byte and the 31 bytes of the definition; the value
  // then steps by 3 to field 2, while Point has just 0 and 1. The last slice case likewise defines
  // its type first, then claims 127 elements.
  const Case cases[] = {
      {"empty message", Unhex("00"), "gob: empty message"},
      {"truncated message", Unhex("05 ff 82"), "gob: stream ended inside a message"},
      {"long length prefix", Unhex("f7 00"), "gob: invalid message length prefix 9"},
      {"huge message", Unhex("fc 7f ff ff ff"),
       "gob: message of 2147483647 bytes exceeds the limit of 67108864"},
      {"undefined type", Unhex("03 ff 82 00"), "gob: value of undefined type 65"},
      {"builtin redefined", Unhex("03 0b 00 00"), "gob: duplicate type 6 received"},
      {"string too long", Unhex("03 0c 00 09"),
       "gob: string of 9 bytes exceeds the 0 left in the message"},
      {"singleton delta", Unhex("03 0c 01 00"), "gob: non-zero field number for a single value"},
      {"bad bool", Unhex("03 02 00 02"), "gob: invalid bool value 2"},
      {"field out of range",
       std::string(Unhex(kPointStream)).substr(0, 32) + Unhex("04 ff 82 03 00"),
       "gob: field number out of range in struct Point"},
      {"extra data", Unhex("04 0c 00 00 00"), "gob: extra data after a value"},
      {"type describing nothing", Unhex("03 ff 81 00"),
       "gob: type definition 65 describes 0 types"},
      {"slice count too big",
       Unhex("0c ff 81 02 01 02 ff 82 00 01 0c 00 00") + Unhex("04 ff 82 00 7f"),
       "gob: count 127 exceeds the message size"},
      {"complex", Unhex("03 0e 00 00"), "gob: complex numbers are not supported"},
  };
  for (const Case& c : cases) {
    nv::Error e;
    DecodeOne(c.bytes, &e);
    ASSERT_FALSE(e.ok()) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
  }
}

TEST(GobDecoder, RefusesValuesNestedTooDeeply) {
  // Define 65 = []interface {}, then a value nesting 300 of them.
  Encoder enc;
  Value v = Value::Interface("[]interface {}", Value::List({}));
  // Each turn wraps the value so far in one more list and interface. The encoder accepts this
  // depth, so the refusal below is the decoder's own.
  for (int i = 0; i < 300; ++i) v = Value::Interface("[]interface {}", Value::List({v}));
  std::string out;
  ASSERT_TRUE(enc.Encode(Type::Interface(), v, &out).ok());
  nv::Error e;
  DecodeOne(out, &e);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "gob: value nested too deeply");
}

// Each slice reserves its elements against the budget when it allocates
// them, so nested slices cannot multiply the allocation.
TEST(GobDecoder, BoundsTheValuesOfOneMessage) {
  auto list_of = [](int n, const Value& item) { return Value::List(std::vector<Value>(n, item)); };
  TypePtr nested = Type::Slice(Type::Slice(Type::String()));
  struct Case {
    const char* what;
    Value value;
    bool fits;
  };
  // Against the limit of 100, "within" has 20 lists and 20 strings. In "flat" a single inner list
  // of 120 is too much by itself. In "nested" no list exceeds the limit, but the outer 60 and the
  // first inner 60 make 120, so it fails only if the budget is shared by the whole message.
  const Case cases[] = {
      {"within", list_of(20, list_of(1, Value::String("x"))), true},
      {"flat", list_of(2, list_of(120, Value::String(""))), false},
      {"nested", list_of(60, list_of(60, Value::String(""))), false},
  };
  for (const Case& c : cases) {
    Encoder enc;
    std::string out;
    ASSERT_TRUE(enc.Encode(nested, c.value, &out).ok());
    MemorySource src(out);
    DecoderLimits limits;
    // Lowered so that small streams can pass it; the other limits keep their defaults.
    limits.max_values = 100;
    Decoder dec(&src, limits);
    Value v;
    nv::Error e = dec.Decode(&v);
    EXPECT_EQ(e.ok(), c.fits) << c.what;
    if (!c.fits) {
      EXPECT_EQ(e.message(), "gob: too many values in one message") << c.what;
    }
  }
}

}  // namespace
}  // namespace nv::plugin::netrpc::gob
