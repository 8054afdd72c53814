// Our gob, yamux and net/rpc against the real ones: values encoded by Go's
// gob are decoded here and re-encoded for Go to decode again; a Go net/rpc
// client over Go's yamux calls a C++ server; and the Go test host starts the
// toy plug-in the way Terraform 0.11 starts a provider.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "plugin/io/connection.h"
#include "plugin/netrpc/gob/codec.h"
#include "plugin/netrpc/rpc/server.h"
#include "plugin/netrpc/tf/protocol_types.h"
#include "plugin/netrpc/yamux/session.h"

namespace nv::plugin::netrpc {
namespace {

using rpc::CallContext;
using rpc::MethodTable;
using rpc::Reply;
using rpc::ServeRpc;

// An unset variable and one set to nothing both come back as "", so callers need a single empty()
// test. The copy into a string also avoids building a std::string from the null pointer that
// getenv gives for an unset name.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command) {
  std::string out;
  // popen hands the command to a shell, which is what lets GoCheck use "<" redirection. Only
  // standard output is captured, and the exit status is not passed on, so a failure shows up to
  // callers as empty or short output that their comparisons must catch.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  // The buffer size is only a read chunk, not a limit on the output. Each round appends exactly
  // the n bytes read, so zero bytes survive, and fread returning 0 ends the loop.
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: where char is signed, a byte of 0x80 or more would give a
  // negative index into the digit table. Byte 0xab gives d[10] and d[11], so "ab".
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "0aff" becomes the bytes 0x0a and 0xff. The bound i + 1 < size
  // keeps substr on whole pairs, and a last odd digit is ignored. Text that is no number, such as
  // "zz", makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Go iterates maps in random order; compare with entries sorted.
gob::Value Canonical(const gob::Value& v) {
  // Rebuilds the value from the leaves up, so maps nested inside lists, structs or interfaces are
  // put in order too. Both sides of a comparison have to pass through here.
  switch (v.kind()) {
    // The order of a list is part of its value, so the items are normalised one by one but never
    // sorted.
    case gob::Value::Kind::kList: {
      std::vector<gob::Value> items;
      for (const auto& i : v.AsList()) items.push_back(Canonical(i));
      return gob::Value::List(std::move(items));
    }
    case gob::Value::Kind::kMap: {
      std::vector<gob::MapEntry> entries;
      for (const auto& e : v.AsMap()) entries.push_back({Canonical(e.key), Canonical(e.value)});
      // The keys are already canonical here, and their debug text gives one ordering whatever kind
      // they are. It is a text order, with "10" before "9", which does no harm because both sides
      // are sorted alike.
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.key.DebugString() < b.key.DebugString();
      });
      return gob::Value::Map(std::move(entries));
    }
    case gob::Value::Kind::kStruct: {
      std::vector<gob::StructField> fields;
      for (const auto& f : v.AsStruct()) fields.push_back({f.name, Canonical(f.value)});
      // Sorting by name lets the expected values in the tests list struct fields in any order.
      std::sort(fields.begin(), fields.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
      return gob::Value::Struct(std::move(fields));
    }
    // The concrete type name is kept beside the value, so an "int" and an "int64" holding the same
    // number still compare as different.
    case gob::Value::Kind::kInterface:
      return gob::Value::Interface(v.InterfaceName(), Canonical(v.InterfaceValue()));
    default:
      return v;
  }
}

// One named case from the Go peer. The bytes are a whole gob stream, which may hold several values
// in a row, as "two_states" does.
struct Emitted {
  std::string bytes;
  std::string go_dump;  // what Go decodes from its own bytes
};

// Each line of the peer's output is "name hex dump". Lines that lack two spaces are skipped, so a
// peer that fails to run gives an empty map, not an error.
std::map<std::string, Emitted> GoEmit() {
  std::map<std::string, Emitted> cases;
  std::istringstream lines(RunCommand(Env("NETRPC_PEER") + " gob-emit"));
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find(' ');
    // Only the first two spaces separate, because the dump has spaces of its own. For "x 0aff &7
    // 8", a is 1 and b is 6, which gives the name "x", the hex "0aff" and the dump "&7 8". If
    // there is no first space, a + 1 wraps to 0 and this search finds nothing either.
    size_t b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    cases[line.substr(0, a)] = Emitted{FromHex(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
  }
  return cases;
}

// Feeds "name hex" lines to real gob and returns each case's dump.
std::map<std::string, std::string> GoCheck(
    const std::vector<std::pair<std::string, std::string>>& streams) {
  // A name of its own: TempDir() is /tmp unless set, and runs of this test
  // from other build trees at the same time would overwrite a shared one.
  std::string path = ::testing::TempDir() + "/gob_check_input.XXXXXX";
  // mkstemp writes the chosen name over the X's in place, so it needs the string's writable
  // buffer, and path holds the real file name from here on.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    // The ASSERT macros can't be used in a function that returns a value, so the failure is
    // recorded and an empty map returned.
    ADD_FAILURE() << "mkstemp " << path << ": " << std::strerror(errno);
    return {};
  }
  ::close(fd);
  {
    // The enclosing block matters: the stream's destructor flushes and closes the file before the
    // peer is started to read it.
    std::ofstream f(path);
    for (const auto& [name, bytes] : streams) f << name << ' ' << ToHex(bytes) << '\n';
  }
  std::map<std::string, std::string> out;
  // RunCommand returns only once the peer's output has ended, so the file can be removed right
  // after.
  std::istringstream lines(RunCommand(Env("NETRPC_PEER") + " gob-check < " + path));
  ::unlink(path.c_str());
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first space only, since the dump that follows may contain more.
    size_t a = line.find(' ');
    if (a != std::string::npos) out[line.substr(0, a)] = line.substr(a + 1);
  }
  return out;
}

std::vector<gob::Value> DecodeAll(const std::string& bytes, nv::Error* error) {
  gob::MemorySource src(bytes);
  // One decoder serves the whole stream, because gob sends a type's description once and later
  // values refer back to it. A new decoder for each value would not know those types.
  gob::Decoder dec(&src);
  std::vector<gob::Value> values;
  for (;;) {
    gob::Value v;
    bool at_end = false;
    nv::Error e = dec.Decode(&v, &at_end);
    if (!e.ok()) {
      // Decode also returns an error at the end of the stream, and at_end tells that normal finish
      // from a real failure. The caller's error is written only on a real failure, so it must be
      // fresh when passed in. Values read before the failure are still returned.
      if (!at_end) *error = e;
      return values;
    }
    values.push_back(std::move(v));
  }
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can use NETRPC_PEER without
    // checking it again.
    if (Env("NETRPC_PEER").empty()) GTEST_SKIP() << "NETRPC_PEER is not set";
  }
};

gob::Value S(std::string s) { return gob::Value::String(std::move(s)); }
// Wraps a value the way gob carries a Go interface: the name of the concrete type goes with it,
// and it must match Go's spelling exactly, for example "map[string]interface {}".
gob::Value I(std::string name, gob::Value v) {
  return gob::Value::Interface(std::move(name), std::move(v));
}

TEST_F(InteropTest, DecodesWhatGoEncodes) {
  auto cases = GoEmit();
  // A fatal check, because the lookups below use operator[], which would quietly add an empty case
  // for a missing name. Six of the seven are compared here; "instance_diff" is covered by the
  // re-encoding test.
  ASSERT_EQ(cases.size(), 7u);
  // Wrapping follows the Go element type. Items of "[]interface {}" are interfaces and each
  // carries a type name, as in "disks", while items of "[]map[string]interface {}" are plain maps,
  // as in "nets", with only their inner values wrapped.
  gob::Value config_map = gob::Value::Map({
      {S("count"), I("int", gob::Value::Int(2))},
      {S("disks"),
       I("[]interface {}",
         gob::Value::List({I("map[string]interface {}",
                             gob::Value::Map({{S("size"), I("int", gob::Value::Int(10))}}))}))},
      {S("name"), I("string", S("web"))},
      {S("nets"), I("[]map[string]interface {}",
                    gob::Value::List({gob::Value::Map({{S("x"), I("string", S("y"))}})}))},
      {S("on"), I("bool", gob::Value::Bool(true))},
      {S("ratio"), I("float64", gob::Value::Float(0.5))},
      {S("tags"), I("map[string]interface {}", gob::Value::Map({{S("a"), I("string", S("b"))}}))},
  });
  // Gob leaves out scalar fields at their zero value, so those are absent here and not listed as
  // false or "". Ephemeral is a nested struct, which is sent even when it has nothing in it.
  gob::Value state = gob::Value::Struct({
      {"ID", S("abc")},
      {"Attributes", gob::StringMap({{"id", "abc"}, {"storage.#", "1"}, {"storage.0.size", "10"}})},
      {"Ephemeral", gob::Value::Struct({})},
      {"Meta",
       gob::Value::Map({
           {S("e2bfb730-ecaa-11e6-8f88-34363bc7c4c0"),
            I("map[string]interface {}",
              gob::Value::Map({{S("create"), I("int64", gob::Value::Int(3600000000000))}}))},
           {S("schema_version"), I("string", S("1"))},
       })},
  });
  const std::map<std::string, std::vector<gob::Value>> want = {
      {"dispense_name", {S("provider")}},
      {"nil_interface", {gob::Value()}},
      {"resource_types",
       {gob::Value::List({gob::Value::Struct({{"Name", S("norvane_server")},
                                              {"Importable", gob::Value::Bool(true)}}),
                          gob::Value::Struct({{"Name", S("norvane_sshkey")},
                                              {"SchemaAvailable", gob::Value::Bool(true)}})})}},
      {"validate_response",
       {gob::Value::Struct(
           {{"Warnings", gob::StringList({"w"})},
            {"Errors", gob::Value::List({gob::Value::Struct({{"Message", S("e")}})})}})}},
      {"two_states",
       {state, gob::Value::Struct({{"ID", S("second")}, {"Ephemeral", gob::Value::Struct({})}})}},
      {"diff_args",
       {gob::Value::Struct({
           {"Info", gob::Value::Struct({{"Id", S("norvane_server.web")},
                                        {"ModulePath", gob::StringList({"root"})},
                                        {"Type", S("norvane_server")}})},
           {"State", state},
           {"Config", gob::Value::Struct({{"ComputedKeys", gob::StringList({"ip"})},
                                          {"Raw", config_map},
                                          {"Config", config_map}})},
       })}},
  };
  for (const auto& [name, values] : want) {
    nv::Error e;
    std::vector<gob::Value> got = DecodeAll(cases[name].bytes, &e);
    ASSERT_TRUE(e.ok()) << name << ": " << e.message();
    // Must be fatal: the loop below indexes the expected values by the position of the decoded
    // ones.
    ASSERT_EQ(got.size(), values.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Canonical(got[i]), Canonical(values[i]))
          << name << "\n got " << Canonical(got[i]).DebugString();
    }
  }
}

// What we decoded, sent back with our type descriptors, reads in Go as the
// original did: nothing lost, nil kept apart from empty.
TEST_F(InteropTest, GoReadsBackWhatWeReEncode) {
  auto cases = GoEmit();
  // A decoded value holds only the fields that were sent, so it can't show the full type. The
  // encoder gets that from this table, whose keys must be the peer's case names.
  const std::map<std::string, gob::TypePtr> types = {
      {"dispense_name", gob::Type::String()},
      {"nil_interface", gob::Type::Interface()},
      {"resource_types", tf::ResourceTypeListType()},
      {"validate_response", tf::ValidateResponseType()},
      {"two_states", tf::InstanceStateType()},
      {"diff_args", tf::DiffArgsType()},
      {"instance_diff", tf::InstanceDiffType()},
  };
  std::vector<std::pair<std::string, std::string>> streams;
  for (const auto& [name, type] : types) {
    nv::Error e;
    std::vector<gob::Value> values = DecodeAll(cases[name].bytes, &e);
    ASSERT_TRUE(e.ok()) << name << ": " << e.message();
    // A new encoder for each case starts a new stream with its own type descriptions, since Go
    // decodes each line by itself. The values within one case share the encoder and are appended
    // to the same output.
    gob::Encoder enc;
    std::string out;
    for (const gob::Value& v : values) ASSERT_TRUE(enc.Encode(type, v, &out).ok()) << name;
    streams.emplace_back(name, out);
  }
  auto dumps = GoCheck(streams);
  // Compares what Go reads from each stream, not the bytes, so differences in map order or type
  // numbering don't matter.
  for (const auto& [name, type] : types) EXPECT_EQ(dumps[name], cases[name].go_dump) << name;
}

TEST_F(InteropTest, GoReadsOurReplies) {
  // These values are built by hand, not decoded first, so the type descriptions and omitted fields
  // are tested without Go's bytes as a model. "name" is given before "id" although the expected
  // dump has "id" first, as the dump shows keys in order.
  gob::Value diff = gob::Value::Struct({
      {"Attributes", gob::Value::Map({
                         {S("name"), gob::Value::Struct({{"Old", S("a")},
                                                         {"New", S("b")},
                                                         {"RequiresNew", gob::Value::Bool(true)}})},
                         {S("id"), gob::Value::Struct({{"NewComputed", gob::Value::Bool(true)}})},
                     })},
      {"Meta", gob::Value::Map({{S("schema_version"), I("string", S("1"))}})},
  });
  struct Case {
    std::string name;
    gob::TypePtr type;
    gob::Value value;
    std::string want;
  };
  // The expected texts spell out every field of the Go struct, including the ones left out of the
  // value, so a field lost from our type would show. They also separate absent from empty:
  // Attributes is "nil" when not given and "map[]" when given as an empty map. Bytes print as
  // numbers, so "ty" is [116 121].
  const std::vector<Case> cases = {
      {"diff_response", tf::DiffResponseType(), gob::Value::Struct({{"Diff", diff}}),
       "&{Diff:&{Attributes:map[\"id\":&{Old:\"\" New:\"\" NewComputed:true NewRemoved:false "
       "NewExtra:nil "
       "RequiresNew:false Sensitive:false Type:0} \"name\":&{Old:\"a\" New:\"b\" NewComputed:false "
       "NewRemoved:false "
       "NewExtra:nil RequiresNew:true Sensitive:false Type:0}] Destroy:false DestroyDeposed:false "
       "DestroyTainted:false "
       "Meta:map[\"schema_version\":string(\"1\")]} Error:nil}"},
      {"diff_response_error", tf::DiffResponseType(),
       gob::Value::Struct({{"Error", gob::Value::Struct({{"Message", S("boom")}})}}),
       "&{Diff:nil Error:&{Message:\"boom\"}}"},
      {"import_response", tf::ImportStateResponseType(),
       gob::Value::Struct(
           {{"State",
             gob::Value::List({gob::Value::Struct(
                 {{"ID", S("k1")},
                  {"Ephemeral", gob::Value::Struct({{"Type", S("norvane_sshkey")}})}})})}}),
       "&{State:[&{ID:\"k1\" Attributes:nil Ephemeral:{ConnInfo:nil Type:\"norvane_sshkey\"} "
       "Meta:nil Tainted:false}] "
       "Error:nil}"},
      {"instance_state_empty_map", tf::InstanceStateType(),
       gob::Value::Struct({{"ID", S("x")}, {"Attributes", gob::Value::Map({})}}),
       "&{ID:\"x\" Attributes:map[] Ephemeral:{ConnInfo:nil Type:\"\"} Meta:nil Tainted:false}"},
      {"uint32", gob::Type::Uint(), gob::Value::Uint(7), "&7"},
      {"data_sources", tf::DataSourceListType(),
       gob::Value::List({gob::Value::Struct({{"Name", S("norvane_template")}})}),
       "&[{Name:\"norvane_template\" SchemaAvailable:false}]"},
      {"input_response", tf::InputResponseType(),
       gob::Value::Struct(
           {{"Config",
             gob::Value::Struct({{"Raw", gob::Value::Map({{S("uuid"), I("string", S("u"))}})}})}}),
       "&{Config:&{ComputedKeys:nil Raw:map[\"uuid\":string(\"u\")] Config:nil} Error:nil}"},
      // The schema's types recurse through NestedBlock; cty types are opaque bytes.
      {"schema_response", tf::GetSchemaResponseType(),
       gob::Value::Struct(
           {{"Schema",
             gob::Value::Struct(
                 {{"Provider",
                   gob::Value::Struct(
                       {{"Attributes",
                         gob::Value::Map(
                             {{S("token"),
                               gob::Value::Struct({{"Type", gob::Value::Bytes("ty")},
                                                   {"Required", gob::Value::Bool(true)},
                                                   {"Sensitive", gob::Value::Bool(true)}})}})},
                        {"BlockTypes",
                         gob::Value::Map(
                             {{S("disk"),
                               gob::Value::Struct(
                                   {{"Block",
                                     gob::Value::Struct(
                                         {{"BlockTypes",
                                           gob::Value::Map(
                                               {{S("inner"),
                                                 gob::Value::Struct(
                                                     {{"Nesting", gob::Value::Int(1)}})}})}})},
                                    {"Nesting", gob::Value::Int(2)},
                                    {"MaxItems", gob::Value::Int(3)}})}})}})}})}}),
       "&{Schema:&{Provider:&{Attributes:map[\"token\":&{Type:{Raw:[116 121]} Required:true "
       "Optional:false "
       "Computed:false Sensitive:true}] BlockTypes:map[\"disk\":&{Block:{Attributes:nil "
       "BlockTypes:map[\"inner\":&{Block:{Attributes:nil BlockTypes:nil} Nesting:1 MinItems:0 "
       "MaxItems:0}]} "
       "Nesting:2 MinItems:0 MaxItems:3}]} ResourceTypes:nil DataSources:nil} Error:nil}"},
  };
  std::vector<std::pair<std::string, std::string>> streams;
  for (const Case& c : cases) {
    gob::Encoder enc;
    std::string out;
    ASSERT_TRUE(enc.Encode(c.type, c.value, &out).ok()) << c.name;
    streams.emplace_back(c.name, out);
  }
  auto dumps = GoCheck(streams);
  // A case that Go gave no line for reads as an empty string here and so fails the comparison.
  for (const Case& c : cases) EXPECT_EQ(dumps[c.name], c.want) << c.name;
}

// A net/rpc server of ours on one yamux stream, called by Go's client.
TEST_F(InteropTest, GoNetRpcClientOverGoYamux) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0 from the zero initialisation, so the kernel picks a free one and parallel
  // runs don't collide. getsockname below reads back the port chosen, which the peer is then told.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening has to begin before the peer starts; its connection then waits in the queue even if
  // it arrives before accept is called.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string output;
  // RunCommand blocks until the peer is finished, and the peer needs this process to serve it
  // meanwhile, hence the thread. It writes output without a lock, so output may be read only after
  // the join.
  std::thread peer([&] {
    output = RunCommand(Env("NETRPC_PEER") +
                        " rpc-dial 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  });
  ::nv::plugin::Fd accepted(::accept(listener, nullptr, nullptr));
  ::close(listener);
  ASSERT_TRUE(accepted.valid());
  ::nv::plugin::Connection conn(std::move(accepted));

  // Shared by Toy.Wait and Toy.Release, which the handlers capture by reference, so these must
  // outlive the serving below.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  MethodTable methods;
  // Sends the decoded argument back unchanged, so the dump Go prints covers both decoding and
  // encoding of a nested config.
  methods["Toy.Echo"] = [](const CallContext& call, Reply* reply) {
    reply->type = tf::ResourceConfigType();
    reply->value = call.arg;
    return nv::Error();
  };
  methods["Toy.Fail"] = [](const CallContext&, Reply*) {
    return nv::Error::Failure("toy failure");
  };
  // Blocks until Toy.Release has run. The server therefore has to handle calls on one stream
  // concurrently and answer them out of order; handling them one after another would leave this
  // call waiting forever. The predicate also covers a release that comes first.
  methods["Toy.Wait"] = [&](const CallContext&, Reply* reply) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return released; });
    *reply = Reply{gob::Type::String(), S("waited")};
    return nv::Error();
  };
  methods["Toy.Release"] = [&](const CallContext&, Reply* reply) {
    // The flag is set under the same mutex that the waiter holds while testing it, so the
    // notification can't fall between that test and the wait.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
    *reply = Reply{gob::Type::String(), S("released")};
    return nv::Error();
  };
  methods["Toy.Big"] = [](const CallContext& call, Reply* reply) {
    *reply = Reply{gob::Type::String(), S(call.arg.AsString() + call.arg.AsString())};
    return nv::Error();
  };
  {
    // The session uses conn by reference and lives in this inner block, so it is destroyed before
    // the connection, the handlers and their shared state.
    yamux::Session session(conn);
    std::shared_ptr<yamux::Stream> stream;
    ASSERT_TRUE(session.Accept(&stream).ok());
    // Runs until the client is done with the stream; an orderly end must come back as no error.
    nv::Error e = ServeRpc(*stream, methods);
    EXPECT_TRUE(e.ok()) << e.message();
    // Joined while the session still exists, so the peer can finish its side of the connection,
    // and before output is read below.
    peer.join();
  }
  std::ostringstream want;
  // The peer prints one line for each step. Toy.Nope, Nope.Call and NoDot are not in the method
  // table, so their errors come from ServeRpc and must use the wording of Go's own net/rpc server.
  // "released waited" shows the later call answered first.
  want << "echo: &{ComputedKeys:[\"ip\"] Raw:map[\"count\":int(2) \"disks\":[]interface "
          "{}([map[string]interface "
          "{}(map[\"size\":int(10)])]) \"name\":string(\"web\") \"nets\":[]map[string]interface "
          "{}([map[\"x\":string(\"y\")]]) \"on\":bool(true) \"ratio\":float64(0.5) "
          "\"tags\":map[string]interface "
          "{}(map[\"a\":string(\"b\")])] Config:map[\"count\":int(2) \"disks\":[]interface "
          "{}([map[string]interface "
          "{}(map[\"size\":int(10)])]) \"name\":string(\"web\") \"nets\":[]map[string]interface "
          "{}([map[\"x\":string(\"y\")]]) \"on\":bool(true) \"ratio\":float64(0.5) "
          "\"tags\":map[string]interface "
          "{}(map[\"a\":string(\"b\")])]}\n"
       << "Toy.Fail: toy failure\n"
       << "Toy.Nope: rpc: can't find method Toy.Nope\n"
       << "Nope.Call: rpc: can't find service Nope.Call\n"
       << "NoDot: rpc: service/method request ill-formed: NoDot\n"
       << "out of order: released waited\n"
       << "big: 1280000 true\n";
  EXPECT_EQ(output, want.str());
}

// The whole stack as Terraform 0.11 sees it.
TEST_F(InteropTest, GoPluginHostDrivesTheToyPlugin) {
  // Here the peer is the host and starts the toy plug-in itself, so this process only reads its
  // report. The whole text is compared at once, which makes a missing, extra or reordered line
  // fail, including the last ones about forwarded output and shutdown.
  std::string output = RunCommand(Env("NETRPC_PEER") + " host " + Env("NETRPC_TOY_PLUGIN"));
  EXPECT_EQ(
      output,
      "resources: [{Name:\"norvane_server\" Importable:true SchemaAvailable:false} "
      "{Name:\"norvane_sshkey\" Importable:false SchemaAvailable:false}]\n"
      "validate: {Warnings:[\"name is web\"] Errors:[&{Message:\"count must be 1, got 2\"}]}\n"
      "missing: rpc: can't find method Plugin.Apply\n"
      "provisioner: plugin type provisioner is not offered by this plugin\n"
      "stdout forwarded: true\n"
      "stderr forwarded: true\n"
      "exited: true\n"
      "graceful: true\n");
}

}  // namespace
}  // namespace nv::plugin::netrpc
