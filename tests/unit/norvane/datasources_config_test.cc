// The data sources and the provider's configuration against the fake API.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "norvane/config.h"
#include "util/log.h"

namespace norvane::testing {
namespace {

using nlohmann::json;

class DataSourcesTest : public CallbackTest {
 protected:
  schema::ResourceData ForLookup(const std::string& name, Value config) const {
    return schema::ResourceData(DataSourceOf(name), Value::Null(), std::move(config));
  }
};

TEST_F(DataSourcesTest, UuidLookupsSetTheIdentifierFromTheAnswer) {
  struct Case {
    const char* name;
    std::string path;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"norvane_storage", "/objects/storages/", "storage"},
      {"norvane_network", "/objects/networks/", "network"},
      {"norvane_ipv4", "/objects/ips/", "ip"},
      {"norvane_ipv6", "/objects/ips/", "ip"},
      {"norvane_sshkey", "/objects/sshkeys/", "sshkey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearCalls();
    // The platform answers with its own spelling of the UUID; that is what
    // the identifier becomes.
    api_.On("GET", c.path + "abc", json{{c.key, {{"object_uuid", "ABC-platform"}, {"family", 6}}}});
    auto d = ForLookup(c.name, Obj({{"resource_id", S("abc")}}));
    ASSERT_TRUE(DataSourceOf(c.name).read(d, meta_).ok());
    EXPECT_EQ(d.Id(), "ABC-platform");
    EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET " + c.path + "abc"}));

    auto missing = ForLookup(c.name, Obj({{"resource_id", S("nope")}}));
    EXPECT_EQ(DataSourceOf(c.name).read(missing, meta_).message(),
              "[Error] statuscode 404 returned: no such object");
    EXPECT_EQ(missing.Id(), "");
  }
}

TEST_F(DataSourcesTest, TemplateByExactName) {
  api_.On(
      "GET", "/objects/templates",
      json{{"templates", {{"tpl-1", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}}}});
  api_.On("GET", "/objects/templates/tpl-1",
          json{{"template", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}});

  auto d = ForLookup("norvane_template", Obj({{"name", S("Ubuntu 22.04 LTS")}}));
  ASSERT_TRUE(DataSourceOf("norvane_template").read(d, meta_).ok());
  EXPECT_EQ(d.Id(), "tpl-1");
  EXPECT_EQ(api_.Lines(),
            (std::vector<std::string>{"GET /objects/templates", "GET /objects/templates/tpl-1"}));

  auto other_case = ForLookup("norvane_template", Obj({{"name", S("ubuntu 22.04 lts")}}));
  EXPECT_EQ(DataSourceOf("norvane_template").read(other_case, meta_).message(),
            "Template ubuntu 22.04 lts not found");
  EXPECT_EQ(other_case.Id(), "");
}

TEST_F(DataSourcesTest, TemplateNameOfTwoTemplatesFailsAndSetsNoIdentifier) {
  api_.On("GET", "/objects/templates",
          json{{"templates",
                {{"tpl-2", {{"object_uuid", "tpl-2"}, {"name", "Ubuntu 22.04 LTS"}}},
                 {"tpl-1", {{"object_uuid", "tpl-1"}, {"name", "Ubuntu 22.04 LTS"}}}}}});
  auto d = ForLookup("norvane_template", Obj({{"name", S("Ubuntu 22.04 LTS")}}));
  EXPECT_EQ(DataSourceOf("norvane_template").read(d, meta_).message(),
            "Template Ubuntu 22.04 LTS is not unique: 2 templates have this name (tpl-1, tpl-2); "
            "choose one by its UUID (template_uuid of the storage) instead of by name");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/templates"}));
}

// --- configuration ---

class ConfigureTest : public CallbackTest {
 protected:
  ConfigureTest() {
    nv::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  schema::ResourceData ForConfigure(const std::string& token) const {
    return schema::ResourceData(
        provider_,
        Obj({{"uuid", S("user-uuid")}, {"token", S(token)}, {"api_url", S(api_.url())}}));
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ConfigureTest, ProbesOnceAndStoresTheClient) {
  api_.On("GET", "/objects/servers", json{{"servers", json::object()}});
  auto d = ForConfigure("api-token");
  schema::Meta meta;
  ASSERT_TRUE(provider_.configure(d, &meta).ok());
  EXPECT_EQ(api_.Lines(), (std::vector<std::string>{"GET /objects/servers"}));

  const nvclient::Client* client = ConfiguredClient(meta);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().APIUrl, api_.url());
  EXPECT_EQ(client->config().UserUUID, "user-uuid");
  EXPECT_EQ(client->config().APIToken, "api-token");
}

TEST_F(ConfigureTest, WrongTokenFailsWithTheApiTextAfterTheLogLine) {
  api_.On("GET", "/objects/servers", 401, R"({"status":"Unauthorized","message":"invalid token"})");
  auto d = ForConfigure("wrong");
  schema::Meta meta;
  nv::Error err = provider_.configure(d, &meta);
  EXPECT_EQ(err.message(), "[Error] statuscode 401 returned: invalid token");
  EXPECT_EQ(err.http_status(), 401);
  EXPECT_FALSE(meta.has_value());

  bool configured = false;
  for (const std::string& line : LogLines()) {
    if (line.find("[INFO] norvane client configured\n") != std::string::npos) configured = true;
    EXPECT_EQ(line.find("wrong"), std::string::npos) << "the token leaked: " << line;
  }
  EXPECT_TRUE(configured);
}

TEST_F(ConfigureTest, ClientIsReturnedEvenWhenTheProbeFails) {
  Config config{"user-uuid", "token", "http://127.0.0.1:1"};
  std::shared_ptr<const nvclient::Client> client;
  nv::Error err = config.Client(&client);
  EXPECT_FALSE(err.ok());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->config().APIUrl, "http://127.0.0.1:1");
}

TEST(MetaTest, UnconfiguredMetaIsAnErrorNotACrash) {
  EXPECT_EQ(ConfiguredClient(schema::Meta()), nullptr);
  EXPECT_EQ(ConfiguredClient(schema::Meta(std::string("x"))), nullptr);
  EXPECT_EQ(ConfiguredClient(schema::Meta(ClientPtr())), nullptr);

  // Every registered callback goes through the adapter: without a client it
  // fails with the same error and the callback itself never runs.
  bool ran = false;
  schema::CrudFunc callback = WithClient([&ran](ResourceData&, const nvclient::Client&) {
    ran = true;
    return nv::Error();
  });
  const schema::Provider p = Provider();
  schema::ResourceData d(p.data_sources.at("norvane_template"), schema::Value::Null(),
                         schema::Value::Object({{"name", schema::Value::String("t")}}));
  for (const schema::Meta& meta :
       {schema::Meta(), schema::Meta(std::string("x")), schema::Meta(ClientPtr())}) {
    EXPECT_EQ(callback(d, meta).message(),
              "the norvane provider has not been configured: no API client");
    EXPECT_EQ(p.data_sources.at("norvane_template").read(d, meta).message(),
              "the norvane provider has not been configured: no API client");
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(static_cast<bool>(WithClient(nullptr)));
}

}  // namespace
}  // namespace norvane::testing
