// The program itself and its HTTP front: the first stdout line is the base
// URL, requests over HTTP get the API's answers, SIGTERM ends it with 0, and
// it refuses to start without credentials.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "emulator_test_support.h"
#include "http_server.h"

#ifndef NV_EMULATOR_BINARY
#error "NV_EMULATOR_BINARY must name the norvane-emulator program"
#endif

namespace nv::emulator::testing {
namespace {

// Exercises the emulator in two ways: as a child process with its stdout on a pipe, and in process
// as an Emulator behind an HttpServer on a local port. The process tests spawn the child, read its
// first line, send requests to that URL where one is expected, signal the child, wait for its exit
// status and close the pipe. The in-process tests call Start before they read the URL or port, and
// Stop when they are done. Child carries the pid and the pipe's read end between steps; its pid
// stays -1 when no pipe could be made, which the tests catch before using it.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts the program with `args` and the given environment; its stdout is a pipe.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Descriptor 1 becomes a copy of the write end and survives the exec, so both original
    // descriptors can be closed.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // execve wants non-const pointers, hence the casts. The strings belong to `args` and `env`,
    // which stay alive up to the exec.
    std::vector<char*> argv{const_cast<char*>(NV_EMULATOR_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // `envp` replaces the whole environment, so credentials exported in the shell that runs the
    // tests can't reach the child.
    execve(NV_EMULATOR_BINARY, argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers that the
    // fork copied from the test process.
    _exit(127);
  }
  // While the parent holds a write end, fgets can't see end of file after the child exits. The
  // test that expects no output would hang.
  close(fds[1]);
  return Child{pid, fdopen(fds[0], "r")};
}

// Blocks until the child ends and folds both outcomes into one number. A child killed by an
// unhandled SIGTERM gives 128 + 15 = 143, so an expected 0 proves that it caught the signal and
// exited normally.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Process, PrintsTheUrlServesAndStopsCleanlyOnSigterm) {
  // The port isn't known here, so the test takes it from the printed URL.
  Child c = Spawn({"--port", "0"},
                  {std::string("NORVANE_UUID=") + kUser, std::string("NORVANE_TOKEN=") + kToken});
  ASSERT_GT(c.pid, 0);
  char line[256] = {0};
  // Blocks until the child prints a line or closes its stdout, so it also serves as the wait for
  // startup. No sleep or retry is needed before connecting.
  ASSERT_NE(fgets(line, sizeof line, c.out), nullptr);
  std::string url(line);
  ASSERT_FALSE(url.empty());
  url.pop_back();  // the line break
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  httplib::Client client(url);
  httplib::Headers headers{{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}};
  auto res = client.Get("/objects/templates", headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("Rocky Linux 9"), std::string::npos);
  // The same path without the headers, so the 401 can only come from the missing credentials.
  auto denied = client.Get("/objects/templates");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  kill(c.pid, SIGTERM);
  EXPECT_EQ(Wait(c.pid), 0);
  fclose(c.out);
}

// Reads the first stdout line of a started emulator: its base URL.
std::string FirstLine(const Child& c) {
  char line[256] = {0};
  // A child that exits without printing yields an empty string instead of blocking forever.
  if (fgets(line, sizeof line, c.out) == nullptr) return "";
  std::string s(line);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(Process, ObjectsSurviveARestartWithAStateFile) {
  // The pid in the name keeps test runs going on at the same time out of each other's state file.
  auto dir =
      std::filesystem::temp_directory_path() / ("nv-emulator-proc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string state = (dir / "state.json").string();
  const std::vector<std::string> args = {"--state", state, "--user", kUser, "--token", kToken};
  httplib::Headers headers{{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}};
  std::string uuid;
  {
    Child c = Spawn(args, {});
    ASSERT_GT(c.pid, 0);
    httplib::Client client(FirstLine(c));
    auto res = client.Post("/objects/sshkeys", headers,
                           R"({"name":"kept","sshkey":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA me"})",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202);
    uuid = ParseJson(res->body).value()["object_uuid"];
    kill(c.pid, SIGTERM);
    // The first process must be gone before the second one starts on the same state file.
    EXPECT_EQ(Wait(c.pid), 0);
    fclose(c.out);
  }
  // Same arguments, new process: only the state file links the two runs, and the uuid from the
  // first must resolve in the second.
  Child c = Spawn(args, {});
  ASSERT_GT(c.pid, 0);
  httplib::Client client(FirstLine(c));
  auto res = client.Get("/objects/sshkeys/" + uuid, headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("kept"), std::string::npos);
  // SIGINT must end the program with 0 too; the first run was stopped with SIGTERM.
  kill(c.pid, SIGINT);
  EXPECT_EQ(Wait(c.pid), 0);
  fclose(c.out);
  std::filesystem::remove_all(dir);
}

TEST(Process, RefusesToStartWithoutCredentials) {
  Child c = Spawn({}, {});
  ASSERT_GT(c.pid, 0);
  char line[256];
  EXPECT_EQ(fgets(line, sizeof line, c.out), nullptr) << "nothing on stdout";
  EXPECT_NE(Wait(c.pid), 0);
  fclose(c.out);
}

// An emulator behind its HTTP front, with a client that signs in.
struct Front {
  static EmulatorOptions Options() {
    EmulatorOptions o;
    o.user_uuid = kUser;
    o.token = kToken;
    return o;
  }
  // `server` is built from `emu`, so `emu` has to be declared first. Destruction runs in reverse
  // and takes the server down before the emulator.
  Emulator emu{Options()};
  HttpServer server{emu};
  httplib::Headers headers{{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}};
};

TEST(HttpFront, AnswersEveryErrorWithTheErrorBody) {
  Front front;
  ASSERT_TRUE(front.server.Start(ServerOptions{}).ok());
  HttpServer& server = front.server;
  httplib::Client client(server.url());
  const httplib::Headers& headers = front.headers;
  auto created = client.Post("/objects/networks", headers,
                             Json{{"name", "n"}, {"location_uuid", kDefaultLocation}}.dump(),
                             "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 202);
  // 2 << 20 is 2,097,152 bytes. The body isn't JSON either, so a 413 shows that the size is judged
  // before the content.
  auto big =
      client.Post("/objects/networks", headers, std::string(2 << 20, 'x'), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // A body that doesn't parse becomes a null Json, whose "message" is null as well, so the check
  // fails instead of throwing.
  EXPECT_TRUE(ParseJson(big->body).value_or(Json())["message"].is_string()) << big->body;
  auto missing = client.Delete("/objects/servers/nobody", headers);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(ParseJson(missing->body).value_or(Json())["message"].is_string());
  // Sent without credentials: the health path answers 200 anyway.
  auto health = client.Get("/_emulator/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  server.Stop();
}

TEST(HttpFront, AnInjectedEmptyAnswerKeepsItsContentType) {
  Front front;
  ASSERT_TRUE(front.server.Start(ServerOptions{}).ok());
  HttpServer& server = front.server;
  httplib::Client client(server.url());
  const httplib::Headers& headers = front.headers;
  // The rule names GET, so the later POST to the same path still creates a real network.
  auto rule = client.Post("/_emulator/faults", headers,
                          Json{{"method", "GET"},
                               {"path", "/objects/networks"},
                               {"action", "answer"},
                               {"status", 200},
                               {"body", ""},
                               {"content_type", "text/html"}}
                              .dump(),
                          "application/json");
  ASSERT_TRUE(rule);
  ASSERT_LT(rule->status, 300) << rule->body;
  auto answer = client.Get("/objects/networks", headers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html");
  // The emulator's own empty answers carry none.
  auto created = client.Post("/objects/networks", headers,
                             Json{{"name", "n"}, {"location_uuid", kDefaultLocation}}.dump(),
                             "application/json");
  ASSERT_TRUE(created);
  const std::string uuid =
      ParseJson(created->body).value_or(Json())["object_uuid"].get<std::string>();
  auto deleted = client.Delete("/objects/networks/" + uuid, headers);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_FALSE(deleted->has_header("Content-Type"));
  server.Stop();
}

// Ten threads each run ten rounds of create, read and delete, 100 networks in all. Failures go
// into an atomic counter that is checked once the threads are done.
TEST(HttpFront, TenClientsAtOnceKeepTheirObjectsApart) {
  EmulatorOptions o;
  o.user_uuid = kUser;
  o.token = kToken;
  Emulator emu(o);
  HttpServer server(emu);
  ASSERT_TRUE(server.Start(ServerOptions{}).ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t) {
    // `t` is captured by value because the loop changes it while threads run. Everything else is
    // shared by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      httplib::Client client(server.url());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      httplib::Headers headers{{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}};
      for (int i = 0; i < 10; ++i) {
        std::string name = "c" + std::to_string(t) + "-" + std::to_string(i);
        auto c = client.Post("/objects/networks", headers,
                             Json{{"name", name}, {"location_uuid", kDefaultLocation}}.dump(),
                             "application/json");
        std::optional<Json> answer = c ? ParseJson(c->body) : std::nullopt;
        if (!answer || c->status != 202) {
          ++failures;
          // Without a uuid there is nothing to read or delete, so the round ends here.
          continue;
        }
        std::string uuid = (*answer)["object_uuid"];
        auto g = client.Get(("/objects/networks/" + uuid).c_str(), headers);
        std::optional<Json> read = g ? ParseJson(g->body) : std::nullopt;
        // Names such as "c3-7" are unique to a thread and round, so an answer meant for another
        // client shows up as a mismatch.
        if (!read || (*read)["network"]["name"] != name) ++failures;
        auto d = client.Delete(("/objects/networks/" + uuid).c_str(), headers);
        if (!d || d->status != 204) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  server.Stop();
}

// Writes a fresh self-signed certificate and key for 127.0.0.1 into `dir`.
bool WriteSelfSigned(const std::filesystem::path& dir, std::string* cert, std::string* key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!pkey || !x) return false;
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Both offsets are seconds from now, which makes the certificate valid for one hour.
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  // This points into the certificate, so the entry added below changes it directly and the name
  // must not be freed separately.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. It must be set before signing, because the
  // signature covers it.
  X509_set_issuer_name(x, name);
  bool ok = X509_sign(x, pkey, EVP_sha256()) > 0;
  *cert = (dir / "cert.pem").string();
  *key = (dir / "key.pem").string();
  FILE* cf = fopen(cert->c_str(), "w");
  FILE* kf = fopen(key->c_str(), "w");
  // The && chain stops before writing to a file that failed to open. The null cipher leaves the
  // key unencrypted, so loading it needs no passphrase.
  ok = ok && cf && kf && PEM_write_X509(cf, x) &&
       PEM_write_PrivateKey(kf, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  if (cf) fclose(cf);
  if (kf) fclose(kf);
  X509_free(x);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(HttpFront, ServesHttpsWithTheGivenCertificate) {
  auto dir =
      std::filesystem::temp_directory_path() / ("nv-emulator-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ServerOptions so;
  ASSERT_TRUE(WriteSelfSigned(dir, &so.cert_file, &so.key_file));
  EmulatorOptions o;
  o.user_uuid = kUser;
  o.token = kToken;
  Emulator emu(o);
  HttpServer server(emu);
  ASSERT_TRUE(server.Start(so).ok());
  EXPECT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();
  httplib::SSLClient client("127.0.0.1", server.port());
  // No authority vouches for a self-signed certificate, so verification would fail the handshake.
  client.enable_server_certificate_verification(false);
  auto res = client.Get("/objects/locations",
                        httplib::Headers{{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find(kDefaultLocation), std::string::npos);
  server.Stop();
  HttpServer bad(emu);
  ServerOptions missing;
  missing.cert_file = (dir / "absent.pem").string();
  // The key does exist, which leaves the absent certificate as the reason for Start to fail.
  missing.key_file = so.key_file;
  EXPECT_FALSE(bad.Start(missing).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv::emulator::testing
