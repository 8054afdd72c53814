// The DynamicValue codec against byte strings: what the host sends and what
// it must receive.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "plugin/grpc/tfplugin5/dynamic_value.h"
#include "schema/attribute_builder.h"
#include "schema/attribute_shape.h"
#include "schema/conform.h"
#include "schema/effective_schema.h"

namespace {

using nv::plugin::tfplugin5::DecodeJson;
using nv::plugin::tfplugin5::DecodeMsgpack;
using nv::plugin::tfplugin5::EncodeMsgpack;
using nv::schema::Attribute;
using nv::schema::AttributeBuilder;
using nv::schema::Bool;
using nv::schema::Float;
using nv::schema::Int;
using nv::schema::ListOf;
using nv::schema::SetOf;
using nv::schema::String;
using nv::schema::Type;
using nv::schema::Value;

// Takes ints so that a list can mix letters with bytes above 0x7f; the cast brings each one down
// to a char, which an initializer list of chars would refuse for such constants.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

nv::schema::SchemaMap IdOnly() { return {{"id", String().Optional()}}; }

// One attribute of each kind that the codec handles, with a set of blocks that has a computed
// attribute inside. The cases below rely on the names and on their sorted order.
nv::schema::SchemaMap Rich() {
  nv::schema::SchemaMap m;
  m["name"] = String().Optional();
  m["cores"] = Int().Optional();
  m["price"] = Float().Computed();
  m["power"] = Bool().Optional();
  Attribute labels = SetOf(Type::kString).Optional();
  m["labels"] = labels;
  Attribute tags = AttributeBuilder(Type::kMap).Optional();
  m["tags"] = tags;
  auto block = std::make_shared<nv::schema::Block>();
  block->attributes["object_uuid"] = String().Optional();
  block->attributes["capacity"] = Int().Computed();
  Attribute storage = AttributeBuilder(Type::kSet).Optional();
  storage.elem_block = block;
  m["storage"] = storage;
  nv::schema::Resource r;
  r.schema = m;
  r.timeouts[nv::schema::Operation::kDelete] = std::chrono::minutes(3);
  // The effective schema adds the id and, because a delete timeout is given, the timeouts
  // attribute. Neither is in the map built above, but the objects in these tests may use both.
  return nv::schema::EffectiveSchema(r);
}

TEST(Codec, EncodesExactBytes) {
  std::string out;
  ASSERT_TRUE(EncodeMsgpack(IdOnly(), Value::Object({{"id", Value::String("x")}}), &out).ok());
  // 0x81 opens a map with one entry, 0xa2 a string of two bytes and 0xa1 a string of one. The
  // comparison is exact, so each call must also replace what the previous one left in out.
  EXPECT_EQ(out, Bytes({0x81, 0xa2, 'i', 'd', 0xa1, 'x'}));
  ASSERT_TRUE(EncodeMsgpack(IdOnly(), Value::Object({{"id", Value::Unknown()}}), &out).ok());
  // An unknown value is a msgpack extension: 0xd4 announces one data byte, followed by the type 0
  // and the data byte 0.
  EXPECT_EQ(out, Bytes({0x81, 0xa2, 'i', 'd', 0xd4, 0x00, 0x00}));
  ASSERT_TRUE(EncodeMsgpack(IdOnly(), Value::Object({}), &out).ok());
  // An attribute missing from the object is written as nil (0xc0) under its key and not left out,
  // so the host receives every attribute of the schema.
  EXPECT_EQ(out, Bytes({0x81, 0xa2, 'i', 'd', 0xc0}));
  ASSERT_TRUE(EncodeMsgpack(IdOnly(), Value::Null(), &out).ok());
  EXPECT_EQ(out, Bytes({0xc0}));
  // Attributes the schema lacks are not written.
  ASSERT_TRUE(EncodeMsgpack(IdOnly(),
                            Value::Object({{"id", Value::String("x")}, {"zz", Value::Int(1)}}),
                            &out)
                  .ok());
  // The map header still says one entry: the count comes from the schema's attributes and not from
  // the two in the value.
  EXPECT_EQ(out, Bytes({0x81, 0xa2, 'i', 'd', 0xa1, 'x'}));
}

TEST(Codec, NullBlockListsGoOutEmpty) {
  nv::schema::SchemaMap m = {{"storage", Rich().at("storage")}};
  std::string out;
  ASSERT_TRUE(EncodeMsgpack(m, Value::Object({}), &out).ok());
  // After the key of seven bytes (0xa7) comes 0x90, an array without elements. A plain attribute
  // in the same position would be nil, as in the test above.
  EXPECT_EQ(out, Bytes({0x81, 0xa7, 's', 't', 'o', 'r', 'a', 'g', 'e', 0x90}));
}

TEST(Codec, DecodesWhatTheHostMaySend) {
  nv::schema::SchemaMap m = {{"n", Int().Optional()}};
  struct Case {
    const char* name;
    std::string bytes;
    Value want;
  };
  // One integer attribute in the forms it may arrive in. 0xd0 is a signed byte, so 0xfb is 251 -
  // 256 = -5. 0xcb is a float64, and 0x4014 followed by zeros is 5.0. The refined unknown uses
  // 0xc7 with a length of 3 and the type 0x0c; its content is skipped and a plain unknown comes
  // out.
  const std::vector<Case> cases = {
      {"fixint", Bytes({0x81, 0xa1, 'n', 0x05}), Value::Int(5)},
      {"negative", Bytes({0x81, 0xa1, 'n', 0xd0, 0xfb}), Value::Int(-5)},
      {"float64", Bytes({0x81, 0xa1, 'n', 0xcb, 0x40, 0x14, 0, 0, 0, 0, 0, 0}), Value::Int(5)},
      {"string", Bytes({0x81, 0xa1, 'n', 0xa2, '4', '2'}), Value::Int(42)},
      {"nil", Bytes({0x81, 0xa1, 'n', 0xc0}), Value::Null()},
      {"unknown, code 0", Bytes({0x81, 0xa1, 'n', 0xd4, 0x00, 0x00}), Value::Unknown()},
      {"unknown, refined", Bytes({0x81, 0xa1, 'n', 0xc7, 0x03, 0x0c, 0x81, 0x01, 0xc2}),
       Value::Unknown()},
      {"attribute left out", Bytes({0x80}), Value::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v;
    ASSERT_TRUE(DecodeMsgpack(m, c.bytes, &v).ok());
    // at() throws for a missing key, so an attribute that was left out must be present in the
    // result as null.
    EXPECT_EQ(v.AsMap().at("n"), c.want);
  }
}

TEST(Codec, RejectsBadInput) {
  nv::schema::SchemaMap m = {{"n", Int().Optional()}};
  // Each input breaks one rule. The trailing bytes follow an empty map that is complete by itself.
  // The fraction 0x3ff8 is 1.5, which no integer can hold. The huge array gives a count of
  // 4294967295 in a message of five bytes, so the decoder cannot rely on a count before it has
  // seen the elements.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", Bytes({0x81, 0xa1})},
      {"trailing bytes", Bytes({0x80, 0x80})},
      {"key not a string", Bytes({0x81, 0x01, 0x02})},
      {"attribute the schema lacks", Bytes({0x81, 0xa1, 'x', 0x01})},
      {"fraction for an integer", Bytes({0x81, 0xa1, 'n', 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
      {"array claims four billion elements", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff})},
      {"not an object", Bytes({0x05})},
      {"text that is no number", Bytes({0x81, 0xa1, 'n', 0xa1, 'x'})},
  };
  for (const auto& [name, bytes] : cases) {
    Value v;
    nv::Error err = DecodeMsgpack(m, bytes, &v);
    EXPECT_FALSE(err.ok()) << name;
    EXPECT_FALSE(err.message().empty()) << name;
  }
  // Two hundred arrays nested in each other, each with one element and a nil in the innermost. The
  // bytes are well-formed, so only a limit on the depth can refuse them.
  std::string deep(200, static_cast<char>(0x91));
  deep.push_back(static_cast<char>(0xc0));
  Value v;
  EXPECT_FALSE(nv::plugin::tfplugin5::GenericFromMsgpack(deep, &v).ok());
}

TEST(Codec, RoundTripsARichObject) {
  const nv::schema::SchemaMap m = Rich();
  // Gives a value to each attribute of the effective schema, the id and the timeouts included. The
  // floats are exact in binary, the name has a letter of two bytes in UTF-8, and the unknown sits
  // inside a set member, where it has to survive as well.
  const Value obj = Value::Object({
      {"id", Value::String("srv-1")},
      {"name", Value::String("n\xc3\xa4me")},
      {"cores", Value::Int(-3)},
      {"price", Value::Float(0.125)},
      {"power", Value::Bool(true)},
      {"labels", Value::Set({Value::String("b"), Value::String("a")})},
      {"tags", Value::Map({{"k", Value::String("v")}})},
      {"storage", Value::Set({Value::Object(
                      {{"object_uuid", Value::String("z")}, {"capacity", Value::Unknown()}})})},
      {"timeouts", Value::Object({{"delete", Value::String("3m")}})},
  });
  std::string bytes;
  ASSERT_TRUE(EncodeMsgpack(m, obj, &bytes).ok());
  Value back;
  ASSERT_TRUE(DecodeMsgpack(m, bytes, &back).ok());
  EXPECT_EQ(back, obj) << back.DebugString();
  // Checked apart from the equality above, to make sure that the number came back as an integer
  // and not as a float of the same value.
  EXPECT_TRUE(back.AsMap().at("cores").IsInt());
}

TEST(Codec, EncodeRefusesValuesOfTheWrongKind) {
  std::string out;
  nv::Error err = EncodeMsgpack(Rich(), Value::Object({{"cores", Value::String("x")}}), &out);
  ASSERT_FALSE(err.ok());
  // The message has to name the attribute, so that the mistake can be found without the value
  // being shown.
  EXPECT_NE(err.message().find("cores"), std::string::npos);
}

TEST(Codec, EncodeErrorsNeverShowASecret) {
  nv::schema::SchemaMap m = Rich();
  m["token"] = String().Optional();
  m["token"].sensitive = true;
  nv::schema::Attribute keys = SetOf(Type::kString).Optional().Sensitive();
  m["keys"] = keys;
  std::string out;
  // The first three values are of the wrong kind for attributes marked sensitive. The last is an
  // object given for name, which is not marked, so the message must not print the contents of an
  // unmarked attribute either.
  for (const Value& bad :
       {Value::Object({{"token", Value::Bool(true)}}),
        Value::Object({{"token", Value::List({Value::String("s3cr3t-x")})}}),
        Value::Object({{"keys", Value::List({Value::Bool(false)})}}),
        Value::Object({{"name", Value::Object({{"password", Value::String("s3cr3t-x")}})}})}) {
    nv::Error err = EncodeMsgpack(m, bad, &out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message().find("s3cr3t"), std::string::npos) << err.message();
    // The booleans in the cases count as secrets too, so neither word may appear in the message.
    EXPECT_EQ(err.message().find("true"), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find("false"), std::string::npos) << err.message();
  }
}

// Sets as the host sends them: members not known yet (ids of objects the
// same apply creates) stay apart; known duplicates merge.
TEST(Codec, SetMembersNotKnownYetStayApart) {
  // The first byte is the msgpack string header with the length in its low five bits: 0xa6 for the
  // six letters of labels, 0xa7 for storage and, below, 0xab for the eleven of object_uuid.
  const std::string labels_key = "\xa6labels";
  const std::string storage_key = "\xa7storage";
  const std::string unknown = Bytes({0xd4, 0x00, 0x00});
  // {"object_uuid": <unknown>}
  const std::string disk = Bytes({0x81, 0xab}) + "object_uuid" + unknown;
  struct Case {
    const char* name;
    std::string bytes;
    const char* attr;
    size_t want;
  };
  // 0x92 opens an array of two members in each case, so a result of 1 means that they were merged
  // and 2 that both were kept. Two unknowns look the same in bytes, yet may become different
  // values later; merging them would lose a member.
  const std::vector<Case> cases = {
      {"two unknown labels", Bytes({0x81}) + labels_key + Bytes({0x92}) + unknown + unknown,
       "labels", 2},
      {"unknown beside a known label",
       Bytes({0x81}) + labels_key + Bytes({0x92, 0xa1, 'a'}) + unknown, "labels", 2},
      {"known duplicates", Bytes({0x81}) + labels_key + Bytes({0x92, 0xa1, 'a', 0xa1, 'a'}),
       "labels", 1},
      {"two blocks with an unknown attribute",
       Bytes({0x81}) + storage_key + Bytes({0x92}) + disk + disk, "storage", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v;
    ASSERT_TRUE(DecodeMsgpack(Rich(), c.bytes, &v).ok());
    EXPECT_EQ(v.AsMap().at(c.attr).AsElements().size(), c.want)
        << v.AsMap().at(c.attr).DebugString();
    // What goes back to the host keeps every member.
    std::string out;
    ASSERT_TRUE(EncodeMsgpack(Rich(), v, &out).ok());
    Value again;
    ASSERT_TRUE(DecodeMsgpack(Rich(), out, &again).ok());
    // A second pass through the codec must leave the count alone, both for the members that were
    // kept apart and for the pair that was merged.
    EXPECT_EQ(again.AsMap().at(c.attr).AsElements().size(), c.want);
  }
  Value j;
  ASSERT_TRUE(DecodeJson(Rich(), R"({"labels":["a","a","b"]})", &j).ok());
  EXPECT_EQ(j.AsMap().at("labels").AsElements().size(), 2u);
}

// Msgpack as the host writes it, for the cases below.
class Pack {
 public:
  // Writes only the header with the count. The caller must follow it with exactly n keys and
  // values, as nothing here checks that; the same goes for Array and its elements.
  Pack& Map(uint32_t n) {
    return Do([&](auto& p) { p.pack_map(n); });
  }
  Pack& Array(uint32_t n) {
    return Do([&](auto& p) { p.pack_array(n); });
  }
  Pack& Str(const std::string& v) {
    return Do([&](auto& p) { p.pack(v); });
  }
  Pack& Int(int64_t v) {
    return Do([&](auto& p) { p.pack(v); });
  }
  Pack& UInt(uint64_t v) {
    return Do([&](auto& p) { p.pack(v); });
  }
  Pack& Double(double v) {
    return Do([&](auto& p) { p.pack(v); });
  }
  Pack& Bool(bool v) {
    return Do([&](auto& p) { p.pack(v); });
  }
  Pack& Nil() {
    return Do([&](auto& p) { p.pack_nil(); });
  }
  Pack& Unknown() {
    // Writes 0xd4, the type 0 and then one data byte, which is the terminating zero of the empty
    // literal. That gives the same three bytes as the unknown in the tests above.
    return Do([&](auto& p) { p.pack_ext(1, 0), p.pack_ext_body("", 1); });
  }
  // The binary type of msgpack, which has a header of its own, unlike the string type that Str
  // writes.
  Pack& Bin(const std::string& v) {
    return Do([&](auto& p) {
      p.pack_bin(static_cast<uint32_t>(v.size())),
          p.pack_bin_body(v.data(), static_cast<uint32_t>(v.size()));
    });
  }
  std::string bytes() const { return std::string(buf_.data(), buf_.size()); }

 private:
  template <typename F>
  Pack& Do(F f) {
    // The packer only refers to the buffer, so a new one for each call carries on where the last
    // one stopped.
    msgpack::packer<msgpack::sbuffer> p(buf_);
    f(p);
    return *this;
  }
  // An sbuffer cannot be copied, and so neither can a Pack; the methods return a reference to
  // allow chained calls.
  msgpack::sbuffer buf_;
};

// DecodeMsgpack takes a direct road for input that already fits the schema
// in its order, and the general one (generic value, then ConformObject)
// otherwise; whichever it takes, the value or the error must be the
// general road's.
TEST(Codec, BothDecodeRoadsAgree) {
  const nv::schema::SchemaMap m = Rich();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Two blocks for the storage set. The first has both attributes in sorted order; the second
  // leaves out capacity, so an attribute missing inside a block is covered too.
  auto storage = [](Pack& p) -> Pack& {
    return p.Array(2)
        .Map(2)
        .Str("capacity")
        .Int(10)
        .Str("object_uuid")
        .Str("a")
        .Map(1)
        .Str("object_uuid")
        .Str("b");
  };
  Pack sorted;
  // Eight of the nine attributes in sorted order, with timeouts left out. It also holds
  // duplicates: labels has b twice, and tags has the key k twice with different values.
  sorted.Map(8)
      .Str("cores")
      .Int(2)
      .Str("id")
      .Str("x")
      .Str("labels")
      .Array(3)
      .Str("b")
      .Str("a")
      .Str("b")
      .Str("name")
      .Str("n")
      .Str("power")
      .Bool(true)
      .Str("price")
      .Double(0.5);
  storage(sorted.Str("storage")).Str("tags").Map(2).Str("k").Str("v").Str("k").Str("w");
  Pack unsorted;
  unsorted.Map(2).Str("name").Str("n").Str("cores").Int(2);
  Pack repeated;
  repeated.Map(2).Str("cores").Int(1).Str("cores").Int(2);
  Pack stray;
  // The key zzz sorts after the schema's names and aaa, in the next case, before them, so a
  // decoder walking both lists in step meets the stray key at either end.
  stray.Map(2).Str("cores").Int(1).Str("zzz").Int(2);
  Pack stray_early;
  stray_early.Map(1).Str("aaa").Int(2);
  Pack converted;
  // Each value has a kind other than its attribute's: text for the integer and the boolean, an
  // integer for the string and for the float.
  converted.Map(4)
      .Str("cores")
      .Str("7")
      .Str("name")
      .Int(12)
      .Str("power")
      .Str("true")
      .Str("price")
      .Int(3);
  Pack whole_float;
  whole_float.Map(1).Str("cores").Double(4.0);
  Pack fractional;
  fractional.Map(1).Str("cores").Double(4.5);
  Pack huge;
  // The largest unsigned 64-bit number, about twice the largest int64, given once for an integer
  // and once for a float.
  huge.Map(2).Str("cores").UInt(18446744073709551615ull).Str("price").UInt(18446744073709551615ull);
  Pack negative;
  negative.Map(2).Str("cores").Int(-3).Str("price").Int(-3);
  Pack unknowns;
  // Unknown at three depths: one member of a set, a whole string attribute and a whole set of
  // blocks.
  unknowns.Map(3)
      .Str("labels")
      .Array(2)
      .Unknown()
      .Str("a")
      .Str("name")
      .Unknown()
      .Str("storage")
      .Unknown();
  Pack nulls;
  // Null for a set, for a string and for a value inside a map.
  nulls.Map(3).Str("labels").Nil().Str("name").Nil().Str("tags").Map(1).Str("k").Nil();
  Pack binary;
  binary.Map(1).Str("name").Bin("n");
  Pack wrong_kind;
  wrong_kind.Map(1).Str("labels").Str("a");
  Pack non_string_key;
  non_string_key.Map(1).Int(1).Int(2);
  Pack block_stray;
  block_stray.Map(1).Str("storage").Array(1).Map(1).Str("nope").Int(1);
  Pack top_nil;
  top_nil.Nil();
  Pack top_unknown;
  top_unknown.Unknown();
  Pack top_array;
  top_array.Array(0);
  const std::vector<Case> cases = {
      {"sorted, every kind", sorted.bytes()},
      {"keys out of order", unsorted.bytes()},
      {"a key repeated", repeated.bytes()},
      {"a key the schema lacks, last", stray.bytes()},
      {"a key the schema lacks, first", stray_early.bytes()},
      {"values to convert", converted.bytes()},
      {"a whole float for an integer", whole_float.bytes()},
      {"a fractional float for an integer", fractional.bytes()},
      {"beyond int64", huge.bytes()},
      {"negative numbers", negative.bytes()},
      {"unknowns", unknowns.bytes()},
      {"nulls", nulls.bytes()},
      {"binary string", binary.bytes()},
      {"a string for a set", wrong_kind.bytes()},
      {"a key that is no string", non_string_key.bytes()},
      {"a stray key in a block", block_stray.bytes()},
      {"null object", top_nil.bytes()},
      {"unknown object", top_unknown.bytes()},
      {"an array for the object", top_array.bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value got, generic, want;
    const nv::Error got_err = DecodeMsgpack(m, c.bytes, &got);
    nv::Error want_err = nv::plugin::tfplugin5::GenericFromMsgpack(c.bytes, &generic);
    // Runs only when the bytes could be read, so want_err keeps the first error of the general
    // road, whichever of the two steps it comes from.
    if (want_err.ok()) want_err = nv::schema::ConformObject(m, generic, {}, &want);
    ASSERT_EQ(got_err.ok(), want_err.ok()) << got_err.message() << " / " << want_err.message();
    // The texts must match as well, so a user cannot see from an error which road was taken.
    EXPECT_EQ(got_err.message(), want_err.message());
    if (got_err.ok()) {
      EXPECT_EQ(got, want) << got.DebugString() << "\n" << want.DebugString();
    }
  }
  // And the direct road's value is the right one, not only the same.
  Value v;
  ASSERT_TRUE(DecodeMsgpack(m, sorted.bytes(), &v).ok());
  EXPECT_EQ(v.AsMap().at("cores"), Value::Int(2));
  // The members were sent as b, a, b: the repeated one merges, and the order makes no difference.
  EXPECT_EQ(v.AsMap().at("labels"), Value::Set({Value::String("a"), Value::String("b")}));
  // Of the two entries for the key k, the later one wins.
  EXPECT_EQ(v.AsMap().at("tags"), Value::Map({{"k", Value::String("w")}}));
  EXPECT_EQ(v.AsMap().at("storage").AsElements().size(), 2u);
  // The price was sent as 0.5 and has to stay a float; the kind is checked first, as IsInt is only
  // of interest for a number.
  EXPECT_TRUE(v.AsMap().at("price").kind() == Value::Kind::kNumber &&
              !v.AsMap().at("price").IsInt());
}

TEST(Codec, JsonFallback) {
  Value v;
  ASSERT_TRUE(
      DecodeJson(
          Rich(),
          R"({"id":"a","cores":2,"labels":["y","x"],"storage":[{"object_uuid":"q"}],"timeouts":null})",
          &v)
          .ok());
  EXPECT_EQ(v.AsMap().at("cores"), Value::Int(2));
  EXPECT_EQ(v.AsMap().at("labels"), Value::Set({Value::String("x"), Value::String("y")}));
  // The JSON block gives only object_uuid, so the missing attribute of a nested block has to be
  // filled in as null, just as at the top level.
  EXPECT_TRUE(v.AsMap().at("storage").AsElements()[0].AsMap().at("capacity").IsNull());
  EXPECT_FALSE(DecodeJson(Rich(), R"({"id":)", &v).ok());
  EXPECT_FALSE(DecodeJson(Rich(), R"({"bogus":1})", &v).ok());
  ASSERT_TRUE(DecodeJson(Rich(), "", &v).ok());
  EXPECT_TRUE(v.IsNull());
}

}  // namespace

#include "plugin/grpc/tfplugin5/schema_convert.h"

namespace {

TEST(SchemaConvert, TypesAsTheHostReadsThem) {
  using nv::plugin::tfplugin5::TypeJson;
  // The host has a single number type, so the distinction between Int and Float is not passed on.
  Attribute list = ListOf(Type::kInt).Optional();
  EXPECT_EQ(TypeJson(list), R"(["list","number"])");
  // The map was declared without an element type and is sent as a map of strings.
  EXPECT_EQ(TypeJson(AttributeBuilder(Type::kMap).Optional()), R"(["map","string"])");
  EXPECT_EQ(TypeJson(Bool().Optional()), R"("bool")");
  // A computed-only list of blocks is an attribute of objects, not a block.
  auto block = std::make_shared<nv::schema::Block>();
  block->attributes["a"] = String().Computed();
  Attribute computed_blocks = AttributeBuilder(Type::kSet).Computed();
  computed_blocks.elem_block = block;
  // The attribute is Computed and not Optional, so no configuration can write it. That decides
  // that it is sent as an attribute with an object type, not as a nested block.
  EXPECT_FALSE(nv::schema::IsConfigBlock(computed_blocks));
  EXPECT_EQ(TypeJson(computed_blocks), R"(["set",["object",{"a":"string"}]])");
  ::tfplugin5::Schema::Block out;
  nv::plugin::tfplugin5::FillBlock({{"c", computed_blocks}}, &out);
  ASSERT_EQ(out.attributes_size(), 1);
  EXPECT_EQ(out.block_types_size(), 0);
  EXPECT_TRUE(out.attributes(0).computed());
  EXPECT_FALSE(out.attributes(0).sensitive());
}

TEST(SchemaConvert, AComputedBlockAttributeHoldingASecretIsSensitive) {
  auto block = std::make_shared<nv::schema::Block>();
  block->attributes["name"] = String().Computed();
  block->attributes["console_token"] = String().Computed();
  // The secret is one field of an object type, and the type text has no room for flags on its
  // fields. The flag therefore has to move up to the whole consoles attribute.
  block->attributes["console_token"].sensitive = true;
  Attribute computed_blocks = AttributeBuilder(Type::kList).Computed();
  computed_blocks.elem_block = block;
  ::tfplugin5::Schema::Block out;
  nv::plugin::tfplugin5::FillBlock({{"consoles", computed_blocks}}, &out);
  ASSERT_EQ(out.attributes_size(), 1);
  EXPECT_TRUE(out.attributes(0).sensitive());
  // A block that configurations write keeps the flag on the nested attribute.
  Attribute config_blocks = AttributeBuilder(Type::kList).Optional();
  // The same block, but Optional: it now goes out as a block type, where each nested attribute has
  // its own entry and can carry its own flag.
  config_blocks.elem_block = block;
  ::tfplugin5::Schema::Block out2;
  nv::plugin::tfplugin5::FillBlock({{"consoles", config_blocks}}, &out2);
  ASSERT_EQ(out2.block_types_size(), 1);
  // Starts as false, so the test also fails when console_token is missing from the block
  // altogether.
  bool token_sensitive = false;
  for (const auto& a : out2.block_types(0).block().attributes()) {
    if (a.name() == "console_token") token_sensitive = a.sensitive();
  }
  EXPECT_TRUE(token_sensitive);
}

TEST(SchemaConvert, PathsStopAtSetElements) {
  ::tfplugin5::AttributePath out;
  nv::plugin::tfplugin5::FillPath(
      {nv::schema::PathStep::Attribute("storage"), nv::schema::PathStep::SetElement(1),
       nv::schema::PathStep::Attribute("object_uuid")},
      &out);
  // The protocol has path steps for attribute names, string keys and integer indexes, but none for
  // a member of a set. The path is cut before the set element, and the name behind it is dropped
  // as well, since it would make no sense directly under storage.
  ASSERT_EQ(out.steps_size(), 1);
  EXPECT_EQ(out.steps(0).attribute_name(), "storage");
  ::tfplugin5::AttributePath list;
  nv::plugin::tfplugin5::FillPath(
      {nv::schema::PathStep::Attribute("template"), nv::schema::PathStep::Index(0),
       nv::schema::PathStep::Attribute("password")},
      &list);
  // A list element does have an index, so all three steps are kept and the host can point at the
  // exact attribute.
  ASSERT_EQ(list.steps_size(), 3);
  EXPECT_EQ(list.steps(1).element_key_int(), 0);
}

}  // namespace
