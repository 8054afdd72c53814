// The configure callback with the settings of retries, request pacing and
// polling: what reaches the client, and a bad value refused before the
// credential probe.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "norvane/config.h"
#include "util/clock.h"

namespace {

using json = nlohmann::json;
using nv::norvane::testing::Obj;
using nv::norvane::testing::S;

class SettingsConfigureTest : public nv::norvane::testing::CallbackTest {
 protected:
  nv::schema::ResourceData ForConfigure(std::map<std::string, nv::schema::Value> extra) const {
    std::map<std::string, nv::schema::Value> attrs = {
        {"uuid", S("user-uuid")}, {"token", S("api-token")}, {"api_url", S(api_.url())}};
    for (auto& [name, value] : extra) attrs[name] = std::move(value);
    return nv::schema::ResourceData(provider_, Obj(std::move(attrs)));
  }
};

TEST_F(SettingsConfigureTest, TheSettingsReachTheClient) {
  api_.On("GET", "/objects/servers", json{{"servers", json::object()}});
  auto d = ForConfigure({{"max_retries", nv::schema::Value::Int(3)},
                         {"requests_per_second", nv::schema::Value::Float(20)},
                         {"poll_interval", S("2s")}});
  nv::schema::Meta meta;
  ASSERT_TRUE(provider_.configure(d, &meta).ok());
  const nv::nvclient::Client* client = nv::norvane::ConfiguredClient(meta);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().retry.max_retries, 3);
  ASSERT_NE(client->config().pacer, nullptr);
  EXPECT_EQ(client->config().pacer->rate(), 20);
  EXPECT_EQ(client->config().timings.poll_interval, std::chrono::seconds(2));
}

TEST_F(SettingsConfigureTest, WithoutThemNothingIsRetriedOrPaced) {
  api_.On("GET", "/objects/servers", json{{"servers", json::object()}});
  auto d = ForConfigure({});
  nv::schema::Meta meta;
  ASSERT_TRUE(provider_.configure(d, &meta).ok());
  const nv::nvclient::Client* client = nv::norvane::ConfiguredClient(meta);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().retry.max_retries, 0);
  EXPECT_EQ(client->config().pacer, nullptr);
  EXPECT_EQ(client->config().timings.poll_interval, std::chrono::milliseconds(500));
}

// Two configures of one provider, as two protocol-4 dispenses in one process
// make them: each instance has its own connections and pacer, and
// the clock is the stateless system one.
TEST_F(SettingsConfigureTest, TwoInstancesShareNoClientState) {
  api_.On("GET", "/objects/servers", json{{"servers", json::object()}});
  nv::schema::Meta first_meta;
  nv::schema::Meta second_meta;
  auto first_d = ForConfigure({{"requests_per_second", nv::schema::Value::Float(20)}});
  auto second_d = ForConfigure({{"requests_per_second", nv::schema::Value::Float(20)}});
  ASSERT_TRUE(provider_.configure(first_d, &first_meta).ok());
  ASSERT_TRUE(provider_.configure(second_d, &second_meta).ok());
  const nv::nvclient::Client* first = nv::norvane::ConfiguredClient(first_meta);
  const nv::nvclient::Client* second = nv::norvane::ConfiguredClient(second_meta);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first->config().http_client, nullptr);
  EXPECT_NE(first->config().http_client, second->config().http_client);
  EXPECT_NE(first->config().pacer, second->config().pacer);
  EXPECT_EQ(first->config().clock, &nv::SystemClock());
}

TEST_F(SettingsConfigureTest, ABadValueFailsBeforeAnyRequest) {
  const std::vector<std::pair<std::string, nv::schema::Value>> bad = {
      {"max_retries", S("often")},     {"max_retries", nv::schema::Value::Int(-2)},
      {"requests_per_second", S("0")}, {"requests_per_second", nv::schema::Value::Float(-1)},
      {"poll_interval", S("0s")},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    auto d = ForConfigure({{name, value}});
    nv::schema::Meta meta;
    nv::Error err = provider_.configure(d, &meta);
    EXPECT_EQ(err.message().rfind(name + ": ", 0), 0u) << err.message();
    EXPECT_FALSE(meta.has_value());
  }
  EXPECT_TRUE(api_.Lines().empty());
}

}  // namespace
