// The two roads of the answer decoder agree: DecodeText (the parser's events
// straight into the record, else the tree) gives what DecodeValue over
// Parse gives, and the events road decides the answers the API sends.
#include <gtest/gtest.h>

#include <string>

#include "nvclient/json_records.h"

namespace {

namespace json = nv::nvclient::json;
using nv::nvclient::IpProperties;
using nv::nvclient::RequestStatus;
using nv::nvclient::Server;
using nv::nvclient::Servers;

// A record with something in every kind of field, so that a field left as
// it was shows.
Server Filled() {
  Server s;
  s.Properties.Name = "old";
  s.Properties.Memory = 7;
  s.Properties.Power = true;
  s.Properties.CurrentPrice = 1.5;
  s.Properties.Labels = {"old"};
  // One storage is put in the nested record as well, so a text whose "relations" is missing or is
  // an array must leave this entry in place.
  s.Properties.Relations.Storages.resize(1);
  s.Properties.Relations.Storages[0].ObjectName = "old-disk";
  return s;
}

// Turns a record into its JSON text, so that two records compare as strings and a mismatch prints
// readable. Only what EncodeValue writes takes part in the comparison.
template <typename T>
std::string Encoded(const T& v) {
  std::string out;
  json::EncodeValue(out, v);
  return out;
}

// What the tree road makes of `text` from `start`.
template <typename T>
T ByTree(std::string_view text, T start) {
  nlohmann::json j = json::Parse(text);
  // Text that cannot be parsed leaves the start value untouched, so the expected record is then
  // `start` itself and not an empty one.
  if (!j.is_discarded()) json::DecodeValue(j, &start);
  return start;
}

// Takes `start` by value, so the same starting record can be given to both roads without one run
// leaking into the other.
template <typename T>
T ByText(std::string_view text, T start) {
  json::DecodeText(text, &start);
  return start;
}

struct Case {
  const char* name;
  std::string text;
  // When false, DecodeEvents must return false, and what it left in the record is not compared.
  bool events_decide;  // whether the events road gives the answer itself
};

TEST(DecodeRoadsTest, BothRoadsGiveTheSameRecord) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The cases marked false are those one pass over the events cannot settle: a record member that
  // comes twice, a name that matches only without regard to case, or text that is malformed or out
  // of range. A repeated unknown member stays true, since nothing of it is stored.
  const Case cases[] = {
      {"whole record",
       R"({"server":{"object_uuid":"u","name":"web","memory":4,"cores":2,"power":false,)"
       R"("current_price":0.25,"labels":["a","b"],"relations":{"storages":[{"object_uuid":"d",)"
       R"("capacity":10,"bootdevice":true}],"networks":[{"mac":"m","ordering":1}],)"
       R"("public_ips":[{"ip":"198.18.0.1","family":4}],"isoimages":[]}}})",
       true},
      {"members of the wrong kind stay as they were",
       R"({"server":{"name":5,"memory":"4","power":1,"current_price":"x","labels":"a",)"
       R"("relations":[1,2]}})",
       true},
      {"null empties lists and leaves scalars", R"({"server":{"labels":null,"name":null}})", true},
      {"list elements of the wrong kind are empty",
       R"({"server":{"labels":["a",1,null,{"x":1},["y"],"b"]}})", true},
      {"numbers: too large for int64, negative, fractions",
       R"({"server":{"memory":18446744073709551615,"cores":-3,"usage_in_minutes_cores":1.5,)"
       R"("current_price":18446744073709551615}})",
       true},
      {"integers into a double", R"({"server":{"current_price":-2}})", true},
      {"-0 and exponents", R"({"server":{"cores":-0,"current_price":2E+2}})", true},
      {"unknown members are skipped whole",
       R"({"server":{"x":{"name":"no","labels":["no"]},"y":[{"name":"no"}],"z":null,)"
       R"("name":"yes","w":[[[]]]}})",
       true},
      {"an unknown member named twice", R"({"server":{"x":1,"x":2,"name":"n"}})", true},
      {"not an object at the top", R"(["server",{"name":"x"}])", true},
      {"a string at the top", R"("server")", true},
      {"null at the top", "null", true},
      {"escapes", R"({"server":{"name":"a\"b\\c\u00e9\ud83d\ude00\n"}})", true},
      {"a record member named twice", R"({"server":{"name":"a","name":5}})", false},
      {"a record named twice", R"({"server":{"name":"a"},"server":{"memory":1}})", false},
      {"a member named only without regard to case", R"({"server":{"NAME":"x"}})", false},
      {"both spellings of a member", R"({"server":{"Name":"x","name":"y"}})", false},
      {"not JSON", R"({"server":{"name":"x")", false},
      {"trailing text", R"({"server":{"name":"x"}} {})", false},
      {"empty text", "", false},
      {"a byte that is not UTF-8", "{\"server\":{\"name\":\"a\xFF\"}}", false},
      {"an unpaired surrogate", R"({"server":{"name":"a\ud800","memory":3}})", false},
      {"a number beyond a double", R"({"server":{"current_price":1e999,"name":"x"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree road sets the expected result. Each road starts from a fresh Filled(), because
    // members absent from the text keep their earlier values.
    const Server tree = ByTree(c.text, Filled());
    EXPECT_EQ(Encoded(ByText(c.text, Filled())), Encoded(tree));
    Server events = Filled();
    // The comparison above cannot show which road answered, as DecodeText falls back to the tree.
    // Checking the return value catches an events road that gives up too often or too rarely.
    EXPECT_EQ(json::DecodeEvents(c.text, &events), c.events_decide);
    if (c.events_decide) {
      EXPECT_EQ(Encoded(events), Encoded(tree));
    }
  }
  // What the cases above show, spelled out for a few of them.
  EXPECT_EQ(ByText(R"({"server":{"NAME":"x"}})", Filled()).Properties.Name, "x");
  // The last duplicate counts: 5 is no string, so the name stays "old" and the earlier "a" must
  // not remain.
  EXPECT_EQ(ByText(R"({"server":{"name":"a","name":5}})", Filled()).Properties.Name, "old");
  // The stray byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the rest of the name is kept.
  EXPECT_EQ(ByText("{\"server\":{\"name\":\"a\xFF\"}}", Filled()).Properties.Name, "a" + fffd);
  const Server wrong = ByText(R"({"server":{"labels":["a",1,"b"],"memory":"4"}})", Filled());
  // The list is replaced, not appended to, and the number 1 becomes "" so that "b" keeps its index
  // 2.
  EXPECT_EQ(wrong.Properties.Labels, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(wrong.Properties.Memory, 7);
  EXPECT_EQ(wrong.Properties.Relations.Storages.size(), 1u);
}

TEST(DecodeRoadsTest, MapsOfRecordsAgree) {
  const Case cases[] = {
      {"entries", R"({"r1":{"status":"done"},"r2":{"status":"pending","message":"m"}})", true},
      {"an entry of the wrong kind is empty", R"({"r1":5,"r2":{"status":"done"}})", true},
      {"an entry named twice keeps the last",
       R"({"r1":{"status":"done"},"r1":{"message":"again"}})", true},
      {"null empties the map", "null", true},
      {"not JSON", R"({"r1":)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestStatus start;
    // No text names "old", while most name "r1" again, so both roads must treat leftover entries
    // and earlier fields alike.
    start["old"].Status = "done";
    start["r1"].Message = "before";
    const RequestStatus tree = ByTree(c.text, start);
    EXPECT_EQ(Encoded(ByText(c.text, start)), Encoded(tree));
    RequestStatus events = start;
    EXPECT_EQ(json::DecodeEvents(c.text, &events), c.events_decide);
    if (c.events_decide) {
      EXPECT_EQ(Encoded(events), Encoded(tree));
    }
  }
  // Starts from an empty map, so anything found under "r1" comes from the text. The second entry
  // replaces the first whole: "done" is gone, not merged with "again".
  const RequestStatus twice =
      ByText(R"({"r1":{"status":"done"},"r1":{"message":"again"}})", RequestStatus{});
  ASSERT_EQ(twice.count("r1"), 1u);
  EXPECT_EQ(twice.at("r1").Status, "");
  EXPECT_EQ(twice.at("r1").Message, "again");
}

TEST(DecodeRoadsTest, ListAnswersAndOtherRecordsAgree) {
  const std::string servers =
      R"({"servers":{"k1":{"object_uuid":"a","labels":["x"]},"k2":{"object_uuid":"b"}}})";
  EXPECT_EQ(Encoded(ByText(servers, Servers{})), Encoded(ByTree(servers, Servers{})));
  Servers list;
  // Asked of the events road directly, since the equality above would also hold if DecodeText had
  // used the tree.
  EXPECT_TRUE(json::DecodeEvents(servers, &list));
  // Stops the test on a wrong count, before at() could throw for a missing key.
  ASSERT_EQ(list.List.size(), 2u);
  EXPECT_EQ(list.List.at("k1").Labels, (std::vector<std::string>{"x"}));

  const std::string ip = R"({"family":6,"current_price":3,"name":"v6","labels":[]})";
  IpProperties start;
  // Neither -1 nor "old" occurs in the text, so the 6 and the empty list below can only come from
  // decoding; "labels":[] has to clear the list.
  start.Family = -1;
  start.Labels = {"old"};
  EXPECT_EQ(Encoded(ByText(ip, start)), Encoded(ByTree(ip, start)));
  EXPECT_EQ(ByText(ip, start).Family, 6);
  EXPECT_TRUE(ByText(ip, start).Labels.empty());
}

// Deep nesting in a member nobody reads costs no stack on either road.
TEST(DecodeRoadsTest, DeepNestingInASkippedMember) {
  // The brackets balance, so this is valid JSON. A decoder that made one call per level would go
  // 100000 calls deep here.
  const std::string deep = R"({"server":{"name":"x","deep":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  Server events;
  EXPECT_TRUE(json::DecodeEvents(deep, &events));
  EXPECT_EQ(events.Properties.Name, "x");
  // ByTree also holds the parsed value and releases it on return, so building and freeing the tree
  // must cope with this depth too.
  EXPECT_EQ(Encoded(ByText(deep, Server{})), Encoded(ByTree(deep, Server{})));
}

}  // namespace
