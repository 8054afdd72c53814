// A fixture that serves a fresh emulator on 127.0.0.1 (a free port, a random
// user and token, no request or power delays) and points the project's own
// client at it, with waits shortened to milliseconds. Control requests go
// straight to the in-process Emulator. Log lines of the client are kept for
// the checks on secrets. The client and Handle() are safe to use from many
// threads; the fixture's own members are set up and read by the test thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "http_server.h"
#include "nvclient/client.h"
#include "store.h"

namespace nv::nvtest {

using nlohmann::json;

// Seeded objects of every fresh emulator.
inline constexpr const char* kLocation = nv::emulator::kDefaultLocation;
inline constexpr const char* kOtherLocation = nv::emulator::kSecondLocation;
inline constexpr const char* kPublicNetwork = nv::emulator::kPublicNetwork;
inline constexpr const char* kUbuntu = nv::emulator::kUbuntuTemplate;
inline constexpr const char* kDebian = nv::emulator::kDebianTemplate;
inline constexpr const char* kIso = nv::emulator::kDebianIso;
inline constexpr const char* kSshPublicKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHb2ZpcnN0LWtleS1mb3ItdGVzdHM= dev@example.test";

// Short enough that the stall and fallback cases cost a fraction of a
// second; the polls of an emulator without delays succeed on the first try.
inline nvclient::WaitTimings TestTimings() {
  nvclient::WaitTimings t;
  t.poll_interval = std::chrono::milliseconds(2);
  t.request_deadline = std::chrono::milliseconds(200);
  t.power_deadline = std::chrono::milliseconds(200);
  return t;
}

std::string RandomHex(size_t digits);
std::string RandomUuid();
// Lower-case hex SHA-256, as the journal shows a password.
std::string Sha256Hex(std::string_view text);

// One entry of the emulator's journal.
struct Logged {
  std::string method;
  std::string path;
  std::string body;
  std::string auth;
  int status = 0;
};

struct ControlAnswer {
  int status = 0;
  json body;  // null for an empty body
};

class ClientEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A client of the running emulator with other credentials.
  std::shared_ptr<const nvclient::Client> ClientWith(std::string user, std::string token) const;

  // A control request (no credentials needed).
  ControlAnswer Control(const std::string& method, const std::string& path,
                        const json& body = nullptr);
  // An authenticated API read done behind the client's back (for the kinds
  // the client cannot read, such as ISO images).
  json ApiGet(const std::string& path);
  // Adds a fault rule; fails the test when the emulator refuses it.
  void AddFault(const json& rule);
  // Every journaled API request since the last ClearJournal().
  std::vector<Logged> Journal();
  void ClearJournal();
  // The journaled requests, as "METHOD path".
  std::vector<std::string> Calls();
  // The body of the only journaled request with this method and path.
  std::string BodyOf(const std::string& method, const std::string& path);
  // Every log line the client wrote so far.
  std::vector<std::string> LogLines();

  // Creates made through the client, checked to succeed.
  std::string NewServer(const std::string& name,
                        nvclient::ServerCreateRequestRelations relations = {});
  std::string NewStorage(const std::string& name, int64_t capacity = 10);
  std::string NewNetwork(const std::string& name);
  nvclient::IpCreateResponse NewIp(int64_t family);
  std::string NewSshkey(const std::string& name);
  // Switches a server on through the client, checked to succeed.
  void PowerOn(const std::string& server);

  std::string user_;
  std::string token_;
  std::unique_ptr<nv::emulator::Emulator> emulator_;
  std::unique_ptr<nv::emulator::HttpServer> server_;
  std::shared_ptr<const nvclient::Client> client_;

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
};

// Checks a RequestError carried by `e`: the HTTP status, the API's status
// text and message, and the text that the user sees.
void ExpectRequestError(const nv::Error& e, int status, std::string_view reason,
                        std::string_view message);

// "<noun> <uuid> not found" as a 404 from the emulator.
void ExpectNotFound(const nv::Error& e, std::string_view noun, std::string_view uuid);

}  // namespace nv::nvtest
