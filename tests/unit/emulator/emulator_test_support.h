// A fixture that runs an Emulator in process with a hand-driven clock and a
// recorded sleep, so no test waits on the wall clock. Not thread-safe except
// for Call(), which goes through the (thread-safe) Emulator.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator.h"
#include "json_util.h"
#include "store.h"

namespace nv::emulator::testing {

// Drives an Emulator through direct Handle calls, with no socket in between. SetUp builds one with
// default options, and a test that needs others calls Make again to replace it. Call builds the
// request, CallJson adds the status and JSON checks, and the object helpers build on these two,
// returning uuids that tests put into later paths. The emulator's clock hook reads a counter moved
// by Advance, and its sleep hook records the duration and returns at once.
inline constexpr const char* kUser = "0f8e3c4a-1111-4222-8333-944455556666";
inline constexpr const char* kToken = "secret-token-value-42";

class EmulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override { Make(EmulatorOptions{}); }

  // Replaces the emulator; the user, token and hooks are filled in.
  void Make(EmulatorOptions options) {
    // Overwrites whatever the caller set, so Call's credentials match after every Make.
    options.user_uuid = kUser;
    options.token = kToken;
    options.hooks.now_ms = [this] { return now_.load(); };
    options.hooks.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(sleeps_mu_);
      sleeps_.push_back(d);
    };
    // Only the emulator is replaced; the clock and the recorded sleeps carry over.
    emu_ = std::make_unique<Emulator>(std::move(options));
  }

  void Advance(int64_t ms) { now_ += ms; }

  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "", bool auth = true) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    // Without `auth` the request keeps its default user and token, which is how a test sends an
    // unsigned call.
    if (auth) {
      r.user_id = kUser;
      r.token = kToken;
    }
    return emu_->Handle(r);
  }

  // The answer's body as JSON; a failed expectation when it is not JSON.
  Json CallJson(const std::string& method, const std::string& path, const std::string& body = "",
                int want_status = 200) {
    HttpResponse r = Call(method, path, body);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // After a mismatch the test goes on.
    EXPECT_EQ(r.status, want_status) << method << " " << path << " -> " << r.body;
    std::optional<Json> j = ParseJson(r.body);
    EXPECT_TRUE(j.has_value()) << r.body;
    return j.value_or(Json());
  }

  Json Get(Kind kind, const std::string& uuid) {
    Json j = CallJson("GET", std::string("/objects/") + Info(kind).collection + "/" + uuid);
    // The object sits under its kind's single name; when that key is absent the result is a null
    // Json.
    return j.contains(Info(kind).single) ? j[Info(kind).single] : Json();
  }

  std::string CreateStorage(const std::string& name = "disk", int capacity = 10,
                            const std::string& location = kDefaultLocation) {
    Json body{{"capacity", capacity}, {"location_uuid", location}, {"name", name}};
    return CallJson("POST", "/objects/storages", body.dump(), 202).value("object_uuid", "");
  }
  std::string CreateNetwork(const std::string& name = "net") {
    Json body{{"name", name}, {"location_uuid", kDefaultLocation}};
    return CallJson("POST", "/objects/networks", body.dump(), 202).value("object_uuid", "");
  }
  std::string CreateIp(int family) {
    Json body{{"family", family}, {"location_uuid", kDefaultLocation}};
    return CallJson("POST", "/objects/ips", body.dump(), 202).value("object_uuid", "");
  }
  std::string CreateServer(const std::string& name = "web", Json relations = Json::object()) {
    Json body{{"name", name},
              {"memory", 4},
              {"cores", 2},
              {"location_uuid", kDefaultLocation},
              {"relations", relations}};
    // Servers return their id as "server_uuid", unlike the "object_uuid" of the other helpers.
    return CallJson("POST", "/objects/servers", body.dump(), 202).value("server_uuid", "");
  }
  void SetPower(const std::string& server, bool on) {
    // Uses Call because CallJson would fail on a 204, which has no body to parse.
    EXPECT_EQ(
        Call("PATCH", "/objects/servers/" + server + "/power", Json{{"power", on}}.dump()).status,
        204);
  }
  int AddFault(const Json& rule) {
    // Fault rules are posted without credentials, and 201 is expected all the same.
    HttpResponse r = Call("POST", "/_emulator/faults", rule.dump(), false);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status;
  }

  // Milliseconds from a fixed start, so time-dependent results repeat between runs. Atomic because
  // the hook may read it on another thread.
  std::atomic<int64_t> now_{1'800'000'000'000};
  std::mutex sleeps_mu_;
  // Guarded by `sleeps_mu_`, in call order.
  std::vector<std::chrono::milliseconds> sleeps_;
  // Declared last so that it is destroyed first: its hooks capture `this` and use the members
  // above.
  std::unique_ptr<Emulator> emu_;
};

}  // namespace nv::emulator::testing
