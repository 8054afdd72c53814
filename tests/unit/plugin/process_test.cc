// Whole start-ups of plugin_serve_testbin, as the host would see them: the
// environment in, stdout/stderr and the exit status out, and the gRPC
// services reached over the advertised address.
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "broker.grpc.pb.h"
#include "child_process.h"
#include "controller.grpc.pb.h"
#include "health.grpc.pb.h"
#include "plugin/grpc/tls.h"
#include "stdio.grpc.pb.h"
#include "util/version.h"

namespace nv::plugin {
namespace {

using testing::ChildProcess;
using testing::HostEnv;

// A loopback listener held by the test, to make a port unusable.
class HeldPort {
 public:
  // Port 0 goes into bind, the kernel picks a free port, and getsockname reads the choice back. A
  // constructor returns no value and cannot use gtest's ASSERT macros, so a failure aborts the
  // test program.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0, which asks the kernel for any free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The steps depend on this order: getsockname has a port to report only after bind. Listening
    // matters too, because on Linux a port that is bound but not listening can still be shared by
    // sockets that set SO_REUSEADDR.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { Release(); }
  // May be called more than once. Setting fd_ to -1 keeps the destructor from closing a descriptor
  // number that has since been given to something else.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that was free a moment ago.
int FreePort() {
  // The port number is copied out before p's destructor closes the socket. No connection was ever
  // accepted on it, so no TIME_WAIT state holds the port back from the child.
  HeldPort p;
  return p.port();
}

// Parses the lines of stderr that open with a brace and skips the rest, such as plain logger
// lines. A line that opens with a brace but is not valid JSON makes parse throw, which fails the
// test.
std::vector<nlohmann::json> Records(const std::string& stderr_text) {
  std::vector<nlohmann::json> out;
  size_t start = 0;
  while (start < stderr_text.size()) {
    size_t nl = stderr_text.find('\n', start);
    // On a last line without a newline, nl is npos and the length is huge. substr cuts it to what
    // is left, so that line is read too before the loop breaks.
    std::string line = stderr_text.substr(start, nl - start);
    if (!line.empty() && line[0] == '{') out.push_back(nlohmann::json::parse(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Returns the first match as a pointer into `records`, so the vector must outlive it. A record
// without "@message" counts as having an empty one instead of throwing.
const nlohmann::json* FindRecord(const std::vector<nlohmann::json>& records,
                                 const std::string& message) {
  for (const auto& r : records) {
    if (r.value("@message", "") == message) return &r;
  }
  return nullptr;
}

// What ParseHandshake makes of a line. The port repeats the number at the end of the address; port
// 0 and empty strings mean that the line was not a handshake.
struct Handshake {
  std::string core, protocol, network, address, kind, cert;
  int port = 0;
};

// Keeps empty fields, so n separators give n + 1 parts: "a||" becomes "a", "" and "", and an empty
// string gives one empty part. ParseHandshake relies on this, since "...|netrpc|" must count as
// six fields with an empty certificate.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// False for an empty string, so an address with no port after the colon is refused. The
// certificate may be empty, which is why its caller tests for that first.
bool AllOf(const std::string& s, const char* chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string::npos;
}

constexpr char kDigits[] = "0123456789";

// Fields of a handshake line; all empty unless the line has the exact shape
// 1|4-or-5|tcp|127.0.0.1:PORT|netrpc-or-grpc|BASE64.
Handshake ParseHandshake(const std::string& line) {
  Handshake h;
  std::vector<std::string> f = Split(line, '|');
  if (f.size() != 6 || f[0] != "1" || (f[1] != "4" && f[1] != "5") || f[2] != "tcp" ||
      f[3].rfind("127.0.0.1:", 0) != 0 || !AllOf(f[3].substr(10), kDigits) ||
      (f[4] != "netrpc" && f[4] != "grpc") ||
      (!f[5].empty() &&
       !AllOf(f[5], "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))) {
    return h;
  }
  // Filled only once every check has passed, so a caller sees either a whole handshake or none of
  // it. A test that compares protocol or port then fails on a malformed line.
  h.core = f[0];
  h.protocol = f[1];
  h.network = f[2];
  h.address = f[3];
  h.port = std::stoi(f[3].substr(10));
  h.kind = f[4];
  h.cert = f[5];
  return h;
}

// True when `s` matches `pattern`, where '9' stands for any digit and every
// other character for itself.
bool MatchesShape(const std::string& s, const std::string& pattern) {
  // Equal lengths let one index serve both strings, and they rule out extra text before or after
  // the shape.
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool ok = pattern[i] == '9' ? (s[i] >= '0' && s[i] <= '9') : s[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// The offset is numeric with either sign and the fraction has exactly six digits. A time that ends
// in "Z" does not pass.
bool IsHclogTimestamp(const std::string& s) {
  return MatchesShape(s, "9999-99-99T99:99:99.999999+99:99") ||
         MatchesShape(s, "9999-99-99T99:99:99.999999-99:99");
}

// Whether `text` holds `line` as one whole line of its own.
bool HasLine(const std::string& text, const std::string& line) {
  // Compares whole lines, because a plain find would also accept the text inside a longer line,
  // for instance after a date.
  for (const std::string& l : Split(text, '\n')) {
    if (l == line) return true;
  }
  return false;
}

// `env` is a copy, so the caller's list stays as it was; the additions go after the entries
// already there.
std::vector<std::string> With(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// --- start-up without the host -------------------------------------------

TEST(StartUp, WithoutTheCookieExplainsAndExitsWithOne) {
  const std::string want =
      "This binary is a plugin. These are not meant to be executed directly.\n"
      "Please execute the program that consumes these plugins, which will\n"
      "load any plugins automatically\n";
  // An unset, a wrong and an empty cookie must be treated alike. Stdout stays empty because that
  // is where a host looks for the handshake.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"TF_PLUGIN_MAGIC_COOKIE=wrong"},
        std::vector<std::string>{"TF_PLUGIN_MAGIC_COOKIE="}}) {
    ChildProcess child(NV_SERVE_TESTBIN, env);
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_EQ(child.Stderr(), want);
    EXPECT_EQ(child.Stdout(), "");
  }
}

// --- protocol choice --------------------------------------------------------

struct VersionsCase {
  std::vector<std::string> env;
  std::string protocol;
  // Each entry includes its quotes, since the message quotes the piece it could not read. An empty
  // list means that no complaint may appear at all.
  std::vector<std::string> reported;
};

TEST(StartUp, SettlesOnFiveOnlyWhenTheHostOffersIt) {
  // Five wins wherever it stands in the list, and everything else falls back to four, even "6,7",
  // which offers neither. "x,4," yields two complaints, one for "x" and one for the empty piece
  // after the last comma, while a wholly empty value yields none, just like an unset one.
  const std::vector<VersionsCase> cases = {
      {{}, "4", {}},
      {{"PLUGIN_PROTOCOL_VERSIONS="}, "4", {}},
      {{"PLUGIN_PROTOCOL_VERSIONS=4"}, "4", {}},
      {{"PLUGIN_PROTOCOL_VERSIONS=6,7"}, "4", {}},
      {{"PLUGIN_PROTOCOL_VERSIONS=x,4,"}, "4", {"\"x\"", "\"\""}},
      {{"PLUGIN_PROTOCOL_VERSIONS=6,5"}, "5", {}},
      {{"PLUGIN_PROTOCOL_VERSIONS=5,five"}, "5", {"\"five\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "<unset>" : c.env[0]);
    int port = FreePort();
    // Eleven ports are offered, so the case does not hang on the first one still being free. The
    // port is not compared here, only the protocol and the kind.
    ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port + 10), c.env));
    Handshake h = ParseHandshake(child.FirstStdoutLine());
    EXPECT_EQ(h.protocol, c.protocol);
    EXPECT_EQ(h.kind, c.protocol == "5" ? "grpc" : "netrpc");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    // Taken after the exit, so that the check for no complaint covers everything the child wrote.
    std::string err = child.Stderr();
    for (const auto& q : c.reported) {
      // The newline in the sought text makes the quoted piece the last thing on its line.
      EXPECT_NE(err.find("server sent invalid plugin version " + q + "\n"), std::string::npos)
          << err;
    }
    if (c.reported.empty()) {
      EXPECT_EQ(err.find("invalid plugin version"), std::string::npos) << err;
    }
  }
}

// --- the listener -------------------------------------------------------------

TEST(StartUp, ProtocolFourHandshakeIsExactlyOneLineWithNothingAfterNetrpc) {
  // Minimum and maximum are the same, which leaves the child one port and lets the test spell out
  // the whole line in advance.
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(port, port));
  std::string line = child.FirstStdoutLine();
  EXPECT_EQ(line, "1|4|tcp|127.0.0.1:" + std::to_string(port) + "|netrpc|");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  // Compared after the exit, so it also shows that nothing followed the handshake at any later
  // time.
  EXPECT_EQ(child.Stdout(), line + "\n");
}

TEST(StartUp, TakesTheFirstPortThatBindsInAscendingOrder) {
  // Held until the test ends, so the lowest port of the range cannot be bound and the child has to
  // move on. A handshake that failed to parse has port 0 and fails the first comparison.
  HeldPort taken;
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(taken.port(), taken.port() + 50));
  Handshake h = ParseHandshake(child.FirstStdoutLine());
  EXPECT_GT(h.port, taken.port());
  EXPECT_LE(h.port, taken.port() + 50);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

struct InitErrorCase {
  std::string name;
  std::vector<std::string> env;  // after the cookie
  std::string error;
};

TEST(StartUp, UnusablePortRangeRecordsInitErrorWritesNoHandshakeAndExitsZero) {
  HeldPort taken;
  const std::string held = std::to_string(taken.port());
  // Given directly instead of through HostEnv, which takes both ports, so that a case can leave
  // one of the two variables out.
  const std::string cookie =
      "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
  // Two kinds of failure are told apart. A range of 20000 to 10000 holds no port, and 70000 is a
  // readable number but no TCP port, so both end as bind errors. A missing value, "ten" and
  // 4294967296 (2 to the 32nd) already fail as numbers and name the text that was read.
  const std::vector<InitErrorCase> cases = {
      {"port taken",
       {"PLUGIN_MIN_PORT=" + held, "PLUGIN_MAX_PORT=" + held},
       "Couldn't bind plugin TCP listener"},
      {"port taken, protocol 5",
       {"PLUGIN_MIN_PORT=" + held, "PLUGIN_MAX_PORT=" + held, "PLUGIN_PROTOCOL_VERSIONS=5"},
       "Couldn't bind plugin TCP listener"},
      {"min above max",
       {"PLUGIN_MIN_PORT=20000", "PLUGIN_MAX_PORT=10000"},
       "Couldn't bind plugin TCP listener"},
      {"beyond 65535",
       {"PLUGIN_MIN_PORT=70000", "PLUGIN_MAX_PORT=70001"},
       "Couldn't bind plugin TCP listener"},
      {"min missing", {"PLUGIN_MAX_PORT=25000"}, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"max missing", {"PLUGIN_MIN_PORT=10000"}, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"not a number",
       {"PLUGIN_MIN_PORT=ten", "PLUGIN_MAX_PORT=25000"},
       "strconv.ParseInt: parsing \"ten\": invalid syntax"},
      {"beyond 32 bits",
       {"PLUGIN_MIN_PORT=10000", "PLUGIN_MAX_PORT=4294967296"},
       "strconv.ParseInt: parsing \"4294967296\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child(NV_SERVE_TESTBIN, With({cookie}, c.env));
    // The failure shows in the record and in the missing handshake, not in the status, which is 0
    // here.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Stdout(), "");
    auto records = Records(child.Stderr());
    const nlohmann::json* r = FindRecord(records, "plugin init error");
    ASSERT_NE(r, nullptr) << child.Stderr();
    EXPECT_EQ((*r)["@level"], "error");
    EXPECT_EQ((*r)["error"], c.error);
    EXPECT_EQ(FindRecord(records, "plugin address"), nullptr);
  }
}

// --- records and logging ------------------------------------------------------

TEST(StartUp, RecordsTheAddressAsAnHclogJsonLine) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(port, port));
  ASSERT_FALSE(child.FirstStdoutLine().empty());
  // The handshake and the record travel over separate pipes, so having read one says nothing about
  // the other. The test waits for the record before it ends the child.
  ASSERT_TRUE(child.WaitStderr(
      [](const std::string& s) { return s.find("plugin address") != std::string::npos; }));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  auto records = Records(child.Stderr());
  const nlohmann::json* r = FindRecord(records, "plugin address");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["@level"], "debug");
  EXPECT_EQ((*r)["network"], "tcp");
  EXPECT_EQ((*r)["address"], "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(IsHclogTimestamp((*r)["@timestamp"].get<std::string>())) << (*r)["@timestamp"];
  // The members come in hclog's order: level, message, timestamp, pairs.
  std::string err = child.Stderr();
  // Searched in the raw text because nlohmann::json sorts an object's members by key when it
  // parses, so the order as written is lost in `records`.
  size_t at = err.find("{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@timestamp\":");
  EXPECT_NE(at, std::string::npos) << err;
}

TEST(StartUp, RecordsTheVersionBeforeTheAddress) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(port, port));
  ASSERT_FALSE(child.FirstStdoutLine().empty());
  ASSERT_TRUE(child.WaitStderr(
      [](const std::string& s) { return s.find("plugin address") != std::string::npos; }));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string err = child.Stderr();
  auto records = Records(err);
  const nlohmann::json* r = FindRecord(records, "plugin starting");
  ASSERT_NE(r, nullptr) << err;
  EXPECT_EQ((*r)["@level"], "info");
  EXPECT_EQ((*r)["name"], nv::kProviderName);
  EXPECT_EQ((*r)["version"], nv::kProviderVersion);
  // Both texts are known to be present by now. Without that, a missing address would give npos,
  // the largest value, and the comparison would pass.
  EXPECT_LT(err.find("\"plugin starting\""), err.find("\"plugin address\"")) << err;
}

TEST(StartUp, InterruptsAreCountedRecordedAndIgnored) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(port, port));
  ASSERT_FALSE(child.FirstStdoutLine().empty());
  // Each interrupt is seen in the log before the next is sent. Ordinary signals do not queue, so
  // two SIGINTs pending together would arrive as one and the count would fall short.
  for (int count = 1; count <= 3; ++count) {
    child.Signal(SIGINT);
    // The closing brace ends the number, so a count of 1 is not found inside 10.
    std::string want = "\"count\":" + std::to_string(count) + "}";
    ASSERT_TRUE(child.WaitStderr([&](const std::string& s) {
      return s.find(want) != std::string::npos;
    })) << child.Stderr();
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);  // still alive after three interrupts, then a clean end
  auto records = Records(child.Stderr());
  int seen = 0;
  for (const auto& r : records) {
    if (r["@message"] != "plugin received interrupt signal, ignoring") continue;
    ++seen;
    EXPECT_EQ(r["@level"], "debug");
    // Checks the order as well as the number: the first record must carry 1, the second 2, the
    // third 3.
    EXPECT_EQ(r["count"], seen);
  }
  EXPECT_EQ(seen, 3);
}

TEST(StartUp, AnInterruptWhileExitingDoesNotKillThePlugIn) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port), {"NV_TESTBIN_INTERRUPT_AFTER=1"}));
  ASSERT_FALSE(child.FirstStdoutLine().empty());
  child.Signal(SIGTERM);
  // Killed by the interrupt, the status would be 128 + SIGINT.
  EXPECT_EQ(child.Wait(), 0);
}

// A connected loopback socket, or -1.
int Connect(int port) {
  // The caller owns the descriptor that comes back and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `line` and reads until the answer holds `want` (or the peer ends).
std::string Ask(int fd, const std::string& line, const std::string& want) {
  std::string msg = line + "\n";
  // A short write counts as a failure and gives an empty answer, which the caller's comparison
  // then reports.
  if (::write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return "";
  std::string got;
  char buf[256];
  // TCP may deliver the answer in pieces, so the search runs over all that has come so far. The
  // result may hold more than `want`, and if the peer ends early it holds whatever arrived.
  while (got.find(want) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(StartUp, ProtocolFourHandsEachConnectionAndTheCapturedOutputToTheServer) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN,
                     With(HostEnv(port, port), {"NV_TESTBIN_NETRPC=1", "NV_TESTBIN_OUTPUT=1"}));
  ASSERT_EQ(ParseHandshake(child.FirstStdoutLine()).port, port);
  // Both connections are open before either is used, and the questions go first, second, first. A
  // server that finished one connection before taking up the next would leave the second question
  // unanswered.
  int first = Connect(port);
  int second = Connect(port);  // served at the same time as the first
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(Ask(first, "hello", "\n"), "hello\n");
  EXPECT_EQ(Ask(second, "there", "\n"), "there\n");
  EXPECT_EQ(Ask(first, "stdout", "\n"), "captured stdout\n");
  // Ending serving closes the other connection too.
  ::write(second, "quit\n", 5);
  char c;
  // Zero is an orderly end of the stream; a reset connection would give -1 instead.
  EXPECT_EQ(::read(first, &c, 1), 0);
  ::close(first);
  ::close(second);
  EXPECT_EQ(child.Wait(), 0);
  // Terraform 0.11's plug-in client takes a level only from a JSON record,
  // so there the logger's line is one, at the level of its marker.
  auto records = Records(child.Stderr());
  // The marker stays in the message even though the level has also been taken from it.
  const nlohmann::json* r = FindRecord(records, "[INFO] testbin serving");
  ASSERT_NE(r, nullptr) << child.Stderr();
  EXPECT_EQ((*r)["@level"], "info");
  EXPECT_TRUE(IsHclogTimestamp((*r)["@timestamp"].get<std::string>())) << (*r)["@timestamp"];
}

TEST(StartUp, ProtocolFourWithoutAServerEndsWhenTheHostHangsUp) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, HostEnv(port, port));
  Handshake h = ParseHandshake(child.FirstStdoutLine());
  ASSERT_EQ(h.port, port);
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // No signal is sent and no byte was written: the closed connection alone has to end the process.
  EXPECT_EQ(child.Wait(), 0);
}

// --- protocol 5 -----------------------------------------------------------------

std::string DerToPem(const std::string& der) {
  // d2i_X509 moves the pointer it is given, so it gets a copy and not the string's own. Bytes that
  // are no certificate give an empty result, which SetUp checks for.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied into `pem` before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

// The handshake carries base64 without '=', while EVP_DecodeBlock takes only whole groups of four,
// so the padding is put back first.
std::string DecodeBase64NoPadding(std::string s) {
  while (s.size() % 4 != 0) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts padding as decoded zero bytes, which have to be cut off. "QQ" becomes
  // "QQ==", decodes to 3 bytes, and with a pad of 2 leaves the single byte "A".
  size_t pad = 0;
  for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A ClientContext serves one call and cannot be moved, hence a new one on the heap each time. The
// deadline turns a server that hangs into a failed call after 20 seconds.
std::unique_ptr<grpc::ClientContext> Context() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  return ctx;
}

grpc::Status HealthCheck(const std::shared_ptr<grpc::Channel>& channel,
                         grpc::health::v1::HealthCheckResponse* reply) {
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  // The temporary context lives until the end of this statement, which is long enough because
  // Check blocks. An OK status only means that an answer came; callers look at `reply` for
  // SERVING.
  return stub->Check(Context().get(), req, reply);
}

grpc::Status CallShutdown(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = ::plugin::GRPCController::NewStub(channel);
  ::plugin::Empty req, reply;
  return stub->Shutdown(Context().get(), req, &reply);
}

TEST(Grpc, PlaintextWithoutClientCertServesHealthStdioAndShutdown) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port), {"PLUGIN_PROTOCOL_VERSIONS=6,5",
                                                                  "NV_TESTBIN_OUTPUT=1"}));
  std::string line = child.FirstStdoutLine();
  EXPECT_EQ(line, "1|5|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|");
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());

  grpc::health::v1::HealthCheckResponse health;
  ASSERT_TRUE(HealthCheck(channel, &health).ok());
  EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);

  // What the program wrote once serving began reaches the host, each on its
  // own channel; the logger's line goes to the real stderr instead.
  auto stdio = ::plugin::GRPCStdio::NewStub(channel);
  auto ctx = Context();
  auto reader = stdio->StreamStdio(ctx.get(), google::protobuf::Empty());
  std::string out, err;
  ::plugin::StdioData data;
  // The two channels may arrive in any order and in pieces. The texts are tested before Read, so
  // the loop does not block for another message once both are complete; a broken stream or the
  // context's deadline also ends it.
  while ((out.find("captured stdout\n") == std::string::npos ||
          err.find("captured stderr\n") == std::string::npos) &&
         reader->Read(&data)) {
    (data.channel() == ::plugin::StdioData::STDOUT ? out : err) += data.data();
  }
  // Equality, not a search, so a logger line that strayed into the captured output would fail
  // here.
  EXPECT_EQ(out, "captured stdout\n");
  EXPECT_EQ(err, "captured stderr\n");

  // Calls run side by side: health and Shutdown answer while the stdio
  // stream is open, and Shutdown ends that stream.
  ASSERT_TRUE(HealthCheck(channel, &health).ok());
  EXPECT_TRUE(CallShutdown(channel).ok());
  EXPECT_FALSE(reader->Read(&data));
  // An OK status tells an orderly end by the server from a cancelled or broken stream, for which
  // Read returns false as well.
  EXPECT_TRUE(reader->Finish().ok());
  // The stream and the stub hold on to the channel too, so resetting the channel pointer alone
  // would not let go of it.
  reader.reset();
  stdio.reset();
  // Like the host, hang up after Shutdown: the server waits a short grace
  // for connected clients before it ends their connections itself.
  channel.reset();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Stdout(), line + "\n");  // nothing else reached the real stdout
  std::string real_err = child.Stderr();
  EXPECT_EQ(real_err.find("captured"), std::string::npos) << real_err;
  // The logger's line opens with its level marker, where a protocol-5 host
  // reads it, and carries no date of its own: the host dates every line.
  EXPECT_TRUE(HasLine(real_err, "[INFO] testbin serving")) << real_err;
}

// The names of a process's threads, one per thread.
std::vector<std::string> ThreadNames(pid_t pid) {
  // Linux lists one directory per thread under /proc/PID/task. The process must still be running,
  // since opening a missing directory throws. The kernel keeps 15 characters of a name, enough for
  // the names looked for below.
  std::vector<std::string> names;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(Grpc, CallsSideBySideRunOnTheLeanEngineNotOnAPoolPerCore) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port), {"PLUGIN_PROTOCOL_VERSIONS=6,5"}));
  ASSERT_EQ(child.FirstStdoutLine(), "1|5|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|");
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  grpc::health::v1::HealthCheckResponse health;
  // Comes before the threads are listed, so that the server has handled a call and its engine is
  // running.
  ASSERT_TRUE(HealthCheck(channel, &health).ok());

  std::vector<std::string> names = ThreadNames(child.pid());
  // gRPC's default engine names its pool threads "event_engine".
  EXPECT_EQ(std::count(names.begin(), names.end(), "event_engine"), 0);
  // This also guards the check above: if no names could be read, the count of "event_engine" would
  // be 0 for the wrong reason.
  EXPECT_EQ(std::count(names.begin(), names.end(), "grpc-timer"), 1);

  // As many callers at once as the host's -parallelism=50.
  constexpr int kCallers = 50;
  // The callers only count their successes, and the main thread judges the sum after joining them:
  // 50 callers with 4 checks each must give 200. One channel is shared by all, which gRPC allows.
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      grpc::health::v1::HealthCheckResponse r;
      for (int j = 0; j < 4; ++j) {
        if (HealthCheck(channel, &r).ok() &&
            r.status() == grpc::health::v1::HealthCheckResponse::SERVING) {
          ok.fetch_add(1);
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), kCallers * 4);

  EXPECT_TRUE(CallShutdown(channel).ok());
  channel.reset();
  EXPECT_EQ(child.Wait(), 0) << child.Stderr();
}

TEST(Grpc, ShutdownEndsTheProcessWhileTheHostHoldsTheBrokerStreamOpen) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port), {"PLUGIN_PROTOCOL_VERSIONS=5"}));
  ASSERT_EQ(ParseHandshake(child.FirstStdoutLine()).port, port);
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto broker = ::plugin::GRPCBroker::NewStub(channel);
  // Declared before the stream because the context has to outlive the call that uses it.
  auto ctx = Context();
  auto stream = broker->StartStream(ctx.get());
  ::plugin::ConnInfo info;
  info.set_service_id(1);
  ASSERT_TRUE(stream->Write(info));  // accepted and dropped
  EXPECT_TRUE(CallShutdown(channel).ok());
  // Unlike the host, this client neither closes the stream nor hangs up:
  // the server must end the stream itself and still exit.
  EXPECT_EQ(child.Wait(), 0);
  stream->WritesDone();
  // The server has already gone, so this returns at once, and false shows that it sent no message
  // of its own on the stream.
  EXPECT_FALSE(stream->Read(&info));
}

// Runs a new child for each test with mutual TLS. The test's certificate goes to the child in
// PLUGIN_CLIENT_CERT, and the child's comes back in the handshake and becomes the only root the
// client accepts. TearDown then shuts the child down with the right certificate, which also proves
// that it still serves after refusing a client.
class MutualTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tls::GenerateServerCertificate(std::chrono::system_clock::now(), &host_).ok());
    port_ = FreePort();
    child_ = std::make_unique<ChildProcess>(
        NV_SERVE_TESTBIN,
        With(With(HostEnv(port_, port_),
                  {"PLUGIN_PROTOCOL_VERSIONS=5", "PLUGIN_CLIENT_CERT=" + host_.cert_pem}),
             ExtraEnv()));
    handshake_ = ParseHandshake(child_->FirstStdoutLine());
    ASSERT_EQ(handshake_.protocol, "5");
    // The handshake field is base64 of the DER form, while gRPC takes its roots as PEM.
    server_pem_ = DerToPem(DecodeBase64NoPadding(handshake_.cert));
    ASSERT_FALSE(server_pem_.empty()) << handshake_.cert;
  }

  void TearDown() override {
    // gtest runs TearDown even when SetUp failed, and there may be no child if that happened
    // early.
    if (!child_) return;
    EXPECT_TRUE(CallShutdown(Channel(host_.key_pem, host_.cert_pem)).ok());
    EXPECT_EQ(child_->Wait(), 0) << child_->Stderr();
  }

  // Called from SetUp and not from a constructor, so a derived fixture's override takes effect.
  virtual std::vector<std::string> ExtraEnv() const { return {}; }

  // Empty strings for both arguments make a client that still checks the server but presents no
  // certificate itself.
  std::shared_ptr<grpc::Channel> Channel(const std::string& key, const std::string& cert) {
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = server_pem_;
    opts.pem_private_key = key;
    opts.pem_cert_chain = cert;
    grpc::ChannelArguments args;
    // The channel dials an IP address, so the name to check the server's certificate against is
    // set apart from it.
    args.SetSslTargetNameOverride("localhost");
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                     grpc::SslCredentials(opts), args);
  }

  tls::ServerCertificate host_;  // plays the host's client certificate
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
  Handshake handshake_;
  std::string server_pem_;
};

TEST_F(MutualTls, TheHostsCertificateIsServed) {
  EXPECT_GT(handshake_.cert.size(), 50u);  // the host reads shorter fields as no certificate
  grpc::health::v1::HealthCheckResponse health;
  grpc::Status s = HealthCheck(Channel(host_.key_pem, host_.cert_pem), &health);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);
}

TEST_F(MutualTls, AClientWithoutACertificateIsRefused) {
  grpc::health::v1::HealthCheckResponse health;
  // TheHostsCertificateIsServed makes the same call with the certificate and succeeds, so the
  // failure here comes from leaving it out.
  EXPECT_FALSE(HealthCheck(Channel("", ""), &health).ok());
}

TEST_F(MutualTls, AClientWithAnotherCertificateIsRefused) {
  // Made by the same function as host_, so it is just as well formed; what is wrong is only whose
  // it is.
  tls::ServerCertificate stranger;
  ASSERT_TRUE(tls::GenerateServerCertificate(std::chrono::system_clock::now(), &stranger).ok());
  grpc::health::v1::HealthCheckResponse health;
  EXPECT_FALSE(HealthCheck(Channel(stranger.key_pem, stranger.cert_pem), &health).ok());
}

TEST_F(MutualTls, APlaintextClientIsRefused) {
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
  grpc::health::v1::HealthCheckResponse health;
  EXPECT_FALSE(HealthCheck(channel, &health).ok());
}

// The gRPC runtime's detached threads may still be freeing their OpenSSL
// state while the process exits; OpenSSL must not be torn down under them
// (an ASan build then reported their state as leaked, 904 bytes, status 1).
class OpenSslAtExit : public MutualTls {
 protected:
  std::vector<std::string> ExtraEnv() const override { return {"NV_TESTBIN_OPENSSL_AT_EXIT=1"}; }
};

TEST_F(OpenSslAtExit, OpenSslOutlivesTheExitHandlers) {
  grpc::health::v1::HealthCheckResponse health;
  // A full TLS call first, so that the gRPC runtime has OpenSSL state to free when the process
  // exits.
  ASSERT_TRUE(HealthCheck(Channel(host_.key_pem, host_.cert_pem), &health).ok());
  // TearDown ends the session and expects status 0: a teardown of OpenSSL
  // before the last exit handler makes the program end with status 3.
}

TEST(Grpc, AClientCertificateThatDoesNotParseStopsStartUp) {
  int port = FreePort();
  ChildProcess child(NV_SERVE_TESTBIN, With(HostEnv(port, port), {"PLUGIN_PROTOCOL_VERSIONS=5",
                                                                  "PLUGIN_CLIENT_CERT=garbage"}));
  // Unlike an unusable port range, which exits with 0, a bad certificate exits with 1. Stdout
  // stays empty, so the host gets no address to connect to.
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(child.Stdout(), "");
  // The vector is a temporary that lasts only for this comparison, so the pointer is tested
  // against null and not kept.
  EXPECT_NE(FindRecord(Records(child.Stderr()), "client cert provided but failed to parse"),
            nullptr)
      << child.Stderr();
}

}  // namespace
}  // namespace nv::plugin
