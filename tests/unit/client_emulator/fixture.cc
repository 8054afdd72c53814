/*
 * Brings up an emulator with its HTTP server for each test and offers two ways in: the client,
 * which talks to it over HTTP, and Handle(), called directly for control requests and for reads
 * behind the client's back. SetUp draws the credentials first, because both the emulator and the
 * client are built from them. The journal kept by the emulator ties the two ways together: a test
 * acts through the client, then Journal(), Calls() or BodyOf() show what arrived. Log lines take a
 * separate path, through a sink that writes into the fixture and must be removed before the
 * fixture goes away.
 */
#include "fixture.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <random>

#include "util/log.h"

namespace nv::nvtest {

// The generator is local and freshly seeded on each call, so calls share no state. Both bounds of
// the distribution are inclusive, which makes 0 to 15 cover the sixteen characters of kHex.
std::string RandomHex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::uniform_int_distribution<int> pick(0, 15);
  std::string out;
  for (size_t i = 0; i < digits; ++i) out.push_back(kHex[pick(gen)]);
  return out;
}

std::string RandomUuid() {
  std::string h = RandomHex(32);
  // Digits 12 and 16 of h are skipped: a fixed 4 (version) and a fixed a (variant) stand in their
  // places, so the groups keep the 8-4-4-4-12 shape of a random UUID.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) +
         "-" + h.substr(20, 12);
}

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest gives an empty string, which cannot be mistaken for a result, since a SHA-256
  // digest comes out as 64 hex digits.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  std::string out;
  // The padding to two digits matters for small bytes: 0x0a must become "0a", not "a".
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

void ClientEmulatorTest::SetUp() {
  user_ = RandomUuid();
  token_ = "tok-" + RandomHex(40);
  // Installed before the client exists, so its first lines are kept too. The lambda holds `this`,
  // hence the reset of the sink in TearDown.
  nv::SetLogSink([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_lines_.emplace_back(line);
  });
  nv::emulator::EmulatorOptions options;
  options.user_uuid = user_;
  options.token = token_;
  options.request_delay = std::chrono::milliseconds(0);
  options.power_delay = std::chrono::milliseconds(0);
  emulator_ = std::make_unique<nv::emulator::Emulator>(options);
  server_ = std::make_unique<nv::emulator::HttpServer>(*emulator_);
  nv::Error started = server_->Start({});
  // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
  // TearDown checks its pointers.
  ASSERT_TRUE(started.ok()) << started.message();
  // rfind with position 0 looks at the start of the string alone, so this is a prefix test; the
  // port after it differs from run to run.
  ASSERT_EQ(server_->url().rfind("http://127.0.0.1:", 0), 0u) << server_->url();
  client_ = ClientWith(user_, token_);
}

// The order runs against that of SetUp: the client goes first, then the server stops before the
// emulator it was built on is shut down and destroyed. The sink is removed last, so lines logged
// on the way down still find a live fixture.
void ClientEmulatorTest::TearDown() {
  client_.reset();
  if (server_) server_->Stop();
  if (emulator_) emulator_->Shutdown();
  server_.reset();
  emulator_.reset();
  nv::SetLogSink(nullptr);
}

// Needs a started server, for its URL. Each client gets an HttpClient of its own, so two clients
// of one test do not share connections.
std::shared_ptr<const nvclient::Client> ClientEmulatorTest::ClientWith(std::string user,
                                                                       std::string token) const {
  nvclient::Config cfg;
  cfg.api_url = server_->url();
  cfg.user_uuid = std::move(user);
  cfg.api_token = std::move(token);
  cfg.http_client = std::make_shared<nvclient::HttpClient>();
  cfg.timings = TestTimings();
  return nvclient::NewClient(std::move(cfg));
}

ControlAnswer ClientEmulatorTest::Control(const std::string& method, const std::string& path,
                                          const json& body) {
  nv::emulator::HttpRequest r;
  r.method = method;
  r.path = path;
  // A null body, the default, stays an empty body; dump() would turn it into the text "null".
  if (!body.is_null()) r.body = body.dump();
  nv::emulator::HttpResponse out = emulator_->Handle(r);
  ControlAnswer answer{out.status, nullptr};
  // Parsing without exceptions turns malformed text into a discarded value, so the caller can
  // still check the status.
  if (!out.body.empty()) answer.body = json::parse(out.body, nullptr, false);
  return answer;
}

json ClientEmulatorTest::ApiGet(const std::string& path) {
  nv::emulator::HttpRequest r;
  r.method = "GET";
  r.path = path;
  r.user_id = user_;
  r.token = token_;
  nv::emulator::HttpResponse out = emulator_->Handle(r);
  // ASSERT macros cannot be used in a function that returns a value, so a wrong status is recorded
  // and the body is parsed and returned all the same.
  EXPECT_EQ(out.status, 200) << path << ": " << out.body;
  return json::parse(out.body, nullptr, false);
}

void ClientEmulatorTest::AddFault(const json& rule) {
  ControlAnswer a = Control("POST", "/_emulator/faults", rule);
  ASSERT_EQ(a.status, 201) << rule.dump() << " -> " << a.body.dump();
}

std::vector<Logged> ClientEmulatorTest::Journal() {
  ControlAnswer a = Control("GET", "/_emulator/journal");
  EXPECT_EQ(a.status, 200);
  std::vector<Logged> out;
  // is_object() comes first because indexing a discarded value or an array by key is an error. A
  // missing "entries" reads as null and gives an empty list.
  if (!a.body.is_object() || !a.body["entries"].is_array()) return out;
  for (const json& e : a.body["entries"]) {
    out.push_back(Logged{e.value("method", ""), e.value("path", ""), e.value("body", ""),
                         e.value("auth", ""), e.value("status", 0)});
  }
  return out;
}

void ClientEmulatorTest::ClearJournal() {
  EXPECT_EQ(Control("DELETE", "/_emulator/journal").status, 204);
}

std::vector<std::string> ClientEmulatorTest::Calls() {
  std::vector<std::string> out;
  for (const Logged& e : Journal()) out.push_back(e.method + " " + e.path);
  return out;
}

// Expects exactly one match, so a test that repeats a call must clear the journal in between. With
// no match it returns an empty string, with several the first body, and the test is marked as
// failed in both cases.
std::string ClientEmulatorTest::BodyOf(const std::string& method, const std::string& path) {
  std::vector<std::string> found;
  for (const Logged& e : Journal()) {
    if (e.method == method && e.path == path) found.push_back(e.body);
  }
  EXPECT_EQ(found.size(), 1u) << method << " " << path;
  return found.empty() ? std::string() : found.front();
}

std::vector<std::string> ClientEmulatorTest::LogLines() {
  std::lock_guard<std::mutex> lock(log_mu_);
  // Returns a copy made under the lock, so callers can loop over it while further lines arrive.
  return log_lines_;
}

std::string ClientEmulatorTest::NewServer(const std::string& name,
                                          nvclient::ServerCreateRequestRelations relations) {
  nvclient::ServerCreateRequest req;
  req.Name = name;
  req.Memory = 4;
  req.Cores = 4;
  req.LocationUuid = kLocation;
  req.Relations = std::move(relations);
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateServer(req, &answer);
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(answer.ServerUuid.empty());
  // The id of a new server is taken from ServerUuid, while the other helpers read ObjectUuid.
  // After a failed create the test is marked as failed but goes on with whatever id the answer
  // holds.
  return answer.ServerUuid;
}

std::string ClientEmulatorTest::NewStorage(const std::string& name, int64_t capacity) {
  nvclient::StorageCreateRequest req;
  req.Capacity = capacity;
  req.LocationUuid = kLocation;
  req.Name = name;
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateStorage(req, &answer);
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty());
  return answer.ObjectUuid;
}

std::string ClientEmulatorTest::NewNetwork(const std::string& name) {
  nvclient::NetworkCreateRequest req;
  req.Name = name;
  req.LocationUuid = kLocation;
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateNetwork(req, &answer);
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty());
  return answer.ObjectUuid;
}

// Returns the whole answer, not just the id, because the address and prefix are chosen by the
// emulator.
nvclient::IpCreateResponse ClientEmulatorTest::NewIp(int64_t family) {
  nvclient::IpCreateRequest req;
  req.Family = family;
  req.LocationUuid = kLocation;
  nvclient::IpCreateResponse answer;
  nv::Error e = client_->CreateIp(req, &answer);
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty());
  return answer;
}

std::string ClientEmulatorTest::NewSshkey(const std::string& name) {
  nvclient::SshkeyCreateRequest req;
  req.Name = name;
  req.Sshkey = kSshPublicKey;
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey(req, &answer);
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty());
  return answer.ObjectUuid;
}

void ClientEmulatorTest::PowerOn(const std::string& server) {
  nv::Error e = client_->StartServer(server);
  ASSERT_TRUE(e.ok()) << e.message();
}

void ExpectRequestError(const nv::Error& e, int status, std::string_view reason,
                        std::string_view message) {
  // Fatal, because the checks below make sense only for an error.
  ASSERT_FALSE(e.ok()) << "expected a refusal with status " << status;
  EXPECT_TRUE(e.IsRequestError()) << e.message();
  EXPECT_EQ(e.http_status(), status) << e.message();
  EXPECT_EQ(e.status_text(), reason);
  EXPECT_EQ(e.api_message(), message);
  // For example, status 404 with the message "server X not found" must read "[Error] statuscode
  // 404 returned: server X not found".
  EXPECT_EQ(e.message(), fmt::format("[Error] statuscode {} returned: {}", status, message));
}

void ExpectNotFound(const nv::Error& e, std::string_view noun, std::string_view uuid) {
  EXPECT_TRUE(e.IsNotFound()) << e.message();
  ExpectRequestError(e, 404, "Not Found", fmt::format("{} {} not found", noun, uuid));
}

}  // namespace nv::nvtest
