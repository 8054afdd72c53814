// What the callback tests share: a client over the fake API with short
// waits, state handles for each kind of call, and a fake server object
// whose power follows the power requests. Test-only; single test thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "norvane/common.h"
#include "norvane/provider.h"
#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "support/fake_api.h"
#include "util/log.h"

namespace nv::norvane::testing {

using nvtest::Answer;
using nvtest::Call;
using nvtest::FakeApi;
using schema::Value;

inline Value S(const std::string& s) { return Value::String(s); }
inline Value I(int64_t i) { return Value::Int(i); }
inline Value B(bool b) { return Value::Bool(b); }
inline Value Obj(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs)); }
inline Value Strings(const std::vector<std::string>& v) { return StringSet(v); }
// A storage or network block as the user writes it.
inline Value Block(const std::string& uuid, bool boot) {
  return Obj({{"object_uuid", S(uuid)}, {"bootdevice", B(boot)}});
}

class CallbackTest : public ::testing::Test {
 protected:
  CallbackTest() {
    api_.AnswerRequestPolls();
    nvclient::Config cfg;
    cfg.api_url = api_.url();
    cfg.user_uuid = "user-uuid";
    cfg.api_token = "api-token";
    // Short waits so that a wait that never ends costs the test little.
    cfg.timings.poll_interval = std::chrono::milliseconds(1);
    cfg.timings.request_deadline = std::chrono::milliseconds(50);
    cfg.timings.power_deadline = std::chrono::milliseconds(200);
    meta_ = ClientPtr(nvclient::NewClient(std::move(cfg)));
    // The client's request lines would drown a failure's report; the
    // journal of the fake API tells what was sent.
    nv::SetLogSink([](std::string_view) {});
  }
  ~CallbackTest() override { nv::SetLogSink(nullptr); }

  const schema::Resource& ResourceOf(const std::string& type) const {
    return provider_.resources.at(type);
  }
  const schema::Resource& DataSourceOf(const std::string& name) const {
    return provider_.data_sources.at(name);
  }

  // Handles for a create (no prior state), an update, a read and a delete.
  schema::ResourceData ForCreate(const std::string& type, Value planned) const {
    return schema::ResourceData(ResourceOf(type), Value::Null(), std::move(planned));
  }
  schema::ResourceData ForUpdate(const std::string& type, Value prior, Value planned) const {
    return schema::ResourceData(ResourceOf(type), std::move(prior), std::move(planned));
  }
  schema::ResourceData ForRead(const std::string& type, const std::string& id) const {
    Value state = Obj({{"id", S(id)}});
    return schema::ResourceData(ResourceOf(type), state, state);
  }
  schema::ResourceData ForDelete(const std::string& type, const std::string& id) const {
    return schema::ResourceData(ResourceOf(type), Obj({{"id", S(id)}}), Value::Null());
  }

  // Installs server `uuid` whose record is `record` (the "server" object)
  // and whose "power" follows PATCH .../power and .../shutdown.
  void ServeServer(const std::string& uuid, nlohmann::json record) {
    auto state = std::make_shared<nlohmann::json>(std::move(record));
    (*state)["object_uuid"] = uuid;
    servers_[uuid] = state;
    const std::string path = "/objects/servers/" + uuid;
    api_.On("GET", path, [state](const Call&) {
      return Answer{200, nlohmann::json{{"server", *state}}.dump()};
    });
    api_.On("PATCH", path + "/power", [state](const Call& c) {
      (*state)["power"] = c.Json().value("power", false);
      return Answer{204, ""};
    });
    api_.On("PATCH", path + "/shutdown", [state](const Call&) {
      (*state)["power"] = false;
      return Answer{204, ""};
    });
    api_.On("PATCH", path, 204, "");
    api_.On("DELETE", path, 204, "");
    for (const char* rel : {"/storages", "/networks", "/ips", "/isoimages"})
      api_.On("POST", path + rel, 204, "");
  }
  nlohmann::json& ServerRecord(const std::string& uuid) { return *servers_.at(uuid); }

  // The account's public network "pub-net" among one private network.
  void ServePublicNetwork() {
    api_.On("GET", "/objects/networks",
            nlohmann::json{{"networks",
                            {{"pub-net", {{"object_uuid", "pub-net"}, {"public_net", true}}},
                             {"net-1", {{"object_uuid", "net-1"}, {"public_net", false}}}}}});
    api_.On("GET", "/objects/networks/pub-net",
            nlohmann::json{{"network", {{"object_uuid", "pub-net"}, {"public_net", true}}}});
  }
  void ServeAddress(const std::string& uuid, int family) {
    api_.On("GET", "/objects/ips/" + uuid,
            nlohmann::json{{"ip", {{"object_uuid", uuid}, {"family", family}}}});
  }

  // One request per connection: the client of a test may outlive the
  // test's last request.
  FakeApi api_{FakeApi::Connections::kClose};
  schema::Provider provider_ = Provider();
  schema::Meta meta_;
  std::map<std::string, std::shared_ptr<nlohmann::json>> servers_;
};

}  // namespace nv::norvane::testing
