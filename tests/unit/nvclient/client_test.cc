// Behaviour of the client against a scripted API: refused requests, decoding,
// log lines, the waits, the power operations and the searches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nvclient/json_records.h"
#include "nvclient/mask.h"
#include "support/fake_api.h"
#include "support/log_capture.h"

namespace {

using nv::nvtest::Answer;
using nv::nvtest::FakeApi;
using nv::nvtest::LogCapture;

constexpr char kS[] = "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10";
const std::string kServerPath = std::string("/objects/servers/") + kS;

std::string ServerBody(bool power) {
  return std::string(R"({"server":{"object_uuid":")") + kS + R"(","power":)" +
         (power ? "true" : "false") + "}}";
}

class ClientTest : public ::testing::Test {
 protected:
  FakeApi api;
  std::shared_ptr<const nv::nvclient::Client> client = nv::nvclient::NewClient(api.MakeConfig());

  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const auto& r : api.Calls()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// ---- refused requests ----

struct RefusedCase {
  int status;
  const char* body;
  const char* text;
  const char* status_text;
};

TEST_F(ClientTest, StatusesOf300AndAboveBecomeRequestErrors) {
  const RefusedCase cases[] = {
      {404, R"({"status":"not_found","message":"Object not found"})",
       "[Error] statuscode 404 returned: Object not found", "not_found"},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>",
       "[Error] statuscode 502 returned: no error message received from server", ""},
      {300, "", "[Error] statuscode 300 returned: no error message received from server", ""},
      {500, R"({"Status":"err","MESSAGE":"boom"})", "[Error] statuscode 500 returned: boom", "err"},
      {409, R"({"message":42,"status":"conflict"})",
       "[Error] statuscode 409 returned: no error message received from server", "conflict"},
      {400, R"(["message","not an object"])",
       "[Error] statuscode 400 returned: no error message received from server", ""},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.status);
    api.On("DELETE", kServerPath, c.status, c.body);
    nv::Error e = client->DeleteServer(kS);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), c.text);
    EXPECT_TRUE(e.IsRequestError());
    EXPECT_EQ(e.http_status(), c.status);
    EXPECT_EQ(e.IsNotFound(), c.status == 404);
    EXPECT_EQ(e.status_text(), c.status_text);
  }
}

TEST_F(ClientTest, Status299IsSuccessWhateverTheBody) {
  for (const char* body : {"", "not json", "{\"server\":1}"}) {
    api.On("DELETE", kServerPath, 299, body);
    EXPECT_TRUE(client->DeleteServer(kS).ok()) << body;
  }
  api.On("GET", kServerPath, 299, ServerBody(true));
  nv::nvclient::Server s;
  ASSERT_TRUE(client->GetServer(kS, &s).ok());
  EXPECT_TRUE(s.Properties.Power);
}

TEST(RequestErrorTest, TextAndConversion) {
  nv::nvclient::RequestError e{"st", "", 418};
  EXPECT_EQ(e.Error(), "[Error] statuscode 418 returned: no error message received from server");
  e.ErrorMessage = "teapot";
  nv::Error err = nv::nvclient::ToError(e);
  EXPECT_EQ(err.message(), "[Error] statuscode 418 returned: teapot");
  EXPECT_EQ(err.http_status(), 418);
  EXPECT_EQ(err.status_text(), "st");
  EXPECT_EQ(err.api_message(), "teapot");
}

TEST_F(ClientTest, TransportAndUrlErrorsAreNotRequestErrors) {
  nv::nvclient::Config cfg = api.MakeConfig();
  cfg.api_url = "http://127.0.0.1:1";
  nv::Error e = nv::nvclient::NewClient(cfg)->DeleteServer(kS);
  ASSERT_FALSE(e.ok());
  EXPECT_FALSE(e.IsRequestError());
  EXPECT_NE(e.message().find("connection refused"), std::string::npos) << e.message();

  // Header values that would add a header or be cut short are refused;
  // neither the value nor a part of it is told.
  cfg.api_url = api.url();
  const std::pair<std::string, const char*> bad_tokens[] = {
      {"tok\r\nX-Injected: 1", "line break"},
      {"tok\nX", "line break"},
      {std::string("tok\0rest", 8), "control character"},
      {"tok\x01", "control character"},
      {"tok\x7f", "control character"},
  };
  for (const auto& [token, what] : bad_tokens) {
    cfg.api_token = token;
    e = nv::nvclient::NewClient(cfg)->DeleteServer(kS);
    EXPECT_EQ(e.message(),
              "DELETE \"" + api.url() + kServerPath + "\": header X-Auth-Token holds a " + what);
    EXPECT_EQ(e.message().find("tok"), std::string::npos);
  }
  cfg.user_uuid = std::string("user\0", 5);
  cfg.api_token = "tok";
  e = nv::nvclient::NewClient(cfg)->DeleteServer(kS);
  EXPECT_EQ(e.message(), "DELETE \"" + api.url() + kServerPath +
                             "\": header X-Auth-UserId holds a control character");
  EXPECT_EQ(api.Calls().size(), 0u);
  cfg.user_uuid = "user-1";
  cfg.api_token = "tok\twith tab";  // a tab is a legal header character
  api.On("DELETE", kServerPath, 204, "");
  EXPECT_TRUE(nv::nvclient::NewClient(cfg)->DeleteServer(kS).ok());
  EXPECT_EQ(api.Calls().at(0).Header("X-Auth-Token"), "tok\twith tab");

  cfg.api_url = "ftp://127.0.0.1";
  e = nv::nvclient::NewClient(cfg)->DeleteServer(kS);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("unsupported protocol scheme"), std::string::npos) << e.message();
}

// A Config made without an HTTP client gets one of its own in each Client,
// which the client's copies for one operation share: two clients never
// share a pool of connections by accident.
TEST_F(ClientTest, AClientWithoutAnHttpClientMakesItsOwn) {
  nv::nvclient::Config cfg = api.MakeConfig();
  cfg.http_client = nullptr;
  const nv::nvclient::Client first(cfg);
  const nv::nvclient::Client second(cfg);
  ASSERT_NE(first.config().http_client, nullptr);
  ASSERT_NE(second.config().http_client, nullptr);
  EXPECT_NE(first.config().http_client, second.config().http_client);
  EXPECT_EQ(first.WithDeadline(std::chrono::steady_clock::now()).config().http_client,
            first.config().http_client);
  api.On("DELETE", kServerPath, 204, "");
  EXPECT_TRUE(first.DeleteServer(kS).ok());
  EXPECT_EQ(first.config().http_client->connections_opened(), 1);
  EXPECT_EQ(second.config().http_client->connections_opened(), 0);
}

// ---- best-effort decoding ----

TEST_F(ClientTest, DecodingIgnoresUnknownAndWrongKindsAndFoldsCase) {
  api.On(
      "GET", kServerPath, 200,
      R"({"Server":{"OBJECT_UUID":"4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10","Name":"n","memory":"lots",
      "cores":4,"power":true,"labels":["a",1,"b"],"current_price":1,"unknown":{"deep":[1]},
      "relations":{"storages":[{"object_uuid":"st","bootdevice":true,"capacity":10},7],
                   "networks":"not a list"}}})");
  nv::nvclient::Server s;
  ASSERT_TRUE(client->GetServer(kS, &s).ok());
  const auto& p = s.Properties;
  EXPECT_EQ(p.ObjectUuid, kS);
  EXPECT_EQ(p.Name, "n");
  EXPECT_EQ(p.Memory, 0);
  EXPECT_EQ(p.Cores, 4);
  EXPECT_TRUE(p.Power);
  EXPECT_DOUBLE_EQ(p.CurrentPrice, 1.0);
  EXPECT_EQ(p.Labels, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(p.Relations.Storages.size(), 2u);
  EXPECT_EQ(p.Relations.Storages[0].ObjectUuid, "st");
  EXPECT_TRUE(p.Relations.Storages[0].BootDevice);
  EXPECT_EQ(p.Relations.Storages[0].Capacity, 10);
  EXPECT_EQ(p.Relations.Storages[1].ObjectUuid, "");
  EXPECT_TRUE(p.Relations.Networks.empty());
}

TEST_F(ClientTest, ExactNameWinsOverFoldedOne) {
  api.On("GET", "/objects/sshkeys/k", 200,
         R"({"sshkey":{"NAME":"folded","name":"exact","object_uuid":"k"}})");
  nv::nvclient::Sshkey k;
  ASSERT_TRUE(client->GetSshkey("k", &k).ok());
  EXPECT_EQ(k.Properties.Name, "exact");
}

// A read is the object's record or an error: a gateway's page or an empty
// record taken for the object would plan its replacement.
TEST_F(ClientTest, ASuccessThatIsNotTheObjectsRecordFailsWithWhatItWas) {
  struct Case {
    const char* body;
    const char* missing;
  } cases[] = {
      {"<html>",
       R"(no "server" object with the object_uuid "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10")"},
      {"", R"(no "server" object with the object_uuid "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10")"},
      {"{\"server\":{\"name\":\"x\"",
       R"(no "server" object with the object_uuid "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10")"},
      {"null", R"(no "server" object)"},
      {"{}", R"(no "server" object)"},
      {"[]", R"(no "server" object)"},
      {R"({"server":{}})", R"(no "server" object)"},
      {R"({"server":null})", R"(no "server" object)"},
      {R"({"server":{"name":"x","object_uuid":""}})", R"(no "server" object)"},
      {R"({"servers":{"s-1":{"object_uuid":"4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10"}}})",
       R"(no "server" object)"},
      {R"({"server":{"object_uuid":"s-2","name":"other"}})",
       R"(the "server" object is "s-2", not "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api.On("GET", kServerPath, 200, c.body);
    nv::nvclient::Server s;
    s.Properties.Name = "stale";
    nv::Error e = client->GetServer(kS, &s);
    ASSERT_FALSE(e.ok());
    EXPECT_FALSE(e.IsNotFound());
    EXPECT_NE(e.message().find(std::string("GET \"") + api.url() + kServerPath +
                               "\": the API's answer (status 200) is not the record expected ("),
              std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find(c.missing), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("content type"), std::string::npos) << e.message();
    EXPECT_EQ(s.Properties.Name, "");
  }
  // The record of the object asked for, in another spelling of its UUID and
  // with optional members missing, is the object.
  api.On("GET", kServerPath, 200,
         R"({"server":{"object_uuid":"{4C3AE4D4-1D6E-4B59-9BD6-4B3F3B1C2D10}"}})");
  nv::nvclient::Server s;
  ASSERT_TRUE(client->GetServer(kS, &s).ok());
  EXPECT_EQ(s.Properties.ObjectUuid, "{4C3AE4D4-1D6E-4B59-9BD6-4B3F3B1C2D10}");
}

// A list is believed empty only when the answer says so: a look-up or a
// lost create's recovery acts on "there is none".
TEST_F(ClientTest, AListReadIsTheKindsListOrAnError) {
  const char* bad[] = {
      "<html>",           "", "{}", "[]", "null", R"({"storages":null})", R"({"storages":[]})",
      R"({"storage":{}})"};
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    api.On("GET", "/objects/storages", 200, body);
    std::vector<nv::nvclient::Storage> list(1);
    nv::Error e = client->GetStorageList(&list);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.message().find(R"(is not the record expected (no "storages" object listing them))"),
              std::string::npos)
        << e.message();
    EXPECT_TRUE(list.empty());
  }
  api.On("GET", "/objects/storages", 200, R"({"storages":{}})");
  std::vector<nv::nvclient::Storage> list(1);
  ASSERT_TRUE(client->GetStorageList(&list).ok());
  EXPECT_TRUE(list.empty());
  api.On("GET", "/objects/sshkeys", 200, R"({"sshkeys":{"k":{"name":"n"}}})");
  nv::nvclient::Sshkeys keys;
  ASSERT_TRUE(client->GetSshkeyList(&keys).ok());
  EXPECT_EQ(keys.List.size(), 1u);
}

TEST(DecodeTest, NumbersOfTheWrongKindLeaveFieldsAlone) {
  struct Case {
    const char* body;
    int64_t family;
    double price;
  };
  const Case cases[] = {
      {R"({"family":6,"current_price":2})", 6, 2.0},
      {R"({"family":6.5,"current_price":2.5})", -1, 2.5},
      {R"({"family":18446744073709551615})", -1, -1},
      {R"({"family":-4,"current_price":"2"})", -4, -1},
      {R"({"family":true,"current_price":null})", -1, -1},
      {R"({"family":1e2})", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    nv::nvclient::IpProperties p;
    p.Family = -1;
    p.CurrentPrice = -1;
    nv::nvclient::json::DecodeText(c.body, &p);
    EXPECT_EQ(p.Family, c.family);
    EXPECT_DOUBLE_EQ(p.CurrentPrice, c.price);
  }
}

// What a strict JSON parser refuses but a lenient reader takes costs only
// the odd value, not the whole answer.
TEST(DecodeTest, OddValuesCostOnlyTheirOwnField) {
  struct Case {
    std::string body;
    const char* name;
    int64_t family;
    double price;
    std::vector<std::string> labels;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"({"name":"x","family":4,"current_price":1e400})", "x", 4, -1, {"old"}},
      {R"({"name":"x","current_price":-1e400,"labels":[1e999,"a"]})", "x", -1, -1, {"", "a"}},
      {R"({"name":"x","unknown":[1E+400],"family":6})", "x", 6, -1, {"old"}},
      {"{\"name\":\"caf\xe9\",\"family\":6}", "caf\xEF\xBF\xBD", 6, -1, {"old"}},
      {"{\"name\":\"\xc3\",\"labels\":[\"\xed\xa0\x80\"]}",
       "\xEF\xBF\xBD",
       -1,
       -1,
       {fffd + fffd + fffd}},
      {R"({"name":"a\ud800b","family":6})",
       "a\xEF\xBF\xBD"
       "b",
       6,
       -1,
       {"old"}},
      {R"({"name":"\udc00\ud800\u0041"})",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A",
       -1,
       -1,
       {"old"}},
      {R"({"name":"\ud83d\ude00 \"1e400\""})", "\xF0\x9F\x98\x80 \"1e400\"", -1, -1, {"old"}},
      // Still not JSON: the record stays as it was.
      {"{\"name\":\"x\",\"family\":6}\xff", "stale", -1, -1, {"old"}},
      {R"({"name":"x","family":6,})", "stale", -1, -1, {"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    nv::nvclient::IpProperties p;
    p.Name = "stale";
    p.Family = -1;
    p.CurrentPrice = -1;
    p.Labels = {"old"};
    nv::nvclient::json::DecodeText(c.body, &p);
    EXPECT_EQ(p.Name, c.name);
    EXPECT_EQ(p.Family, c.family);
    EXPECT_DOUBLE_EQ(p.CurrentPrice, c.price);
    EXPECT_EQ(p.Labels, c.labels);
  }
}

TEST_F(ClientTest, ListsDropTheirKeys) {
  api.On("GET", "/objects/servers", 200,
         R"({"servers":{"k1":{"object_uuid":"a"},"k2":{"object_uuid":"b"}}})");
  std::vector<nv::nvclient::Server> list;
  ASSERT_TRUE(client->GetServerList(&list).ok());
  std::vector<std::string> uuids;
  for (const auto& s : list) uuids.push_back(s.Properties.ObjectUuid);
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::string>{"a", "b"}));

  api.On("GET", "/objects/servers", 200, R"({"servers":{}})");
  ASSERT_TRUE(client->GetServerList(&list).ok());
  EXPECT_TRUE(list.empty());

  api.On("GET", "/objects/ips", 200, R"({"ips":{"u":{"ip":"10.0.0.1","family":4}}})");
  nv::nvclient::Ips ips;
  ASSERT_TRUE(client->GetIpList(&ips).ok());
  ASSERT_EQ(ips.List.count("u"), 1u);
  EXPECT_EQ(ips.List["u"].Ip, "10.0.0.1");

  api.On("GET", "/objects/sshkeys", 500, "{}");
  nv::nvclient::Sshkeys keys;
  EXPECT_FALSE(client->GetSshkeyList(&keys).ok());
  EXPECT_TRUE(keys.List.empty());
}

// ---- log lines ----

TEST_F(ClientTest, ABodilessRequestLogsThreeLinesInOrderWithSecretsMasked) {
  api.On(
      "GET", kServerPath, 200,
      R"({"server":{"object_uuid":"4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10","name":"a","console_token":"tok-1","relations":{"x":[{"Console_Token":{"a":"tok-2"}}]}}})");
  LogCapture log;
  nv::nvclient::Server s;
  ASSERT_TRUE(client->GetServer(kS, &s).ok());
  EXPECT_EQ(s.Properties.ConsoleToken, "tok-1");  // masked in the log only
  std::vector<std::string> want = {
      "[DEBUG] GET request sent to URL: " + api.url() + kServerPath,
      "[DEBUG] Status code returned: 200",
      R"([DEBUG] Response body: {"server":{"object_uuid":"4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10","name":"a","console_token":"********","relations":{"x":[{"Console_Token":"********"}]}}})",
  };
  EXPECT_EQ(log.lines(), want);
}

TEST_F(ClientTest, RequestBodyLineShowsTheBodyAsOneJsonDocumentAndMasksPassword) {
  api.On("POST", "/objects/storages", 500, "{}");
  LogCapture log;
  nv::nvclient::StorageTemplate t;
  t.TemplateUuid = "t";
  t.Password = "hunter2";
  EXPECT_FALSE(client->CreateStorage({1, "l", "d", "", t, {}}, nullptr).ok());
  std::vector<std::string> want = {
      "[DEBUG] POST request sent to URL: " + api.url() + "/objects/storages",
      "[DEBUG] Request body: "
      R"({"capacity":1,"location_uuid":"l","name":"d","template":{"template_uuid":"t","password":"********"}})",
      "[DEBUG] Status code returned: 500",
  };
  EXPECT_EQ(log.lines(), want);
  // What follows the label parses, as the JSON that was sent.
  const std::string body_line = log.lines().at(1);
  const std::string label = "[DEBUG] Request body: ";
  ASSERT_EQ(body_line.rfind(label, 0), 0u);
  EXPECT_FALSE(nlohmann::json::parse(body_line.substr(label.size()), nullptr, false).is_discarded())
      << body_line;
  EXPECT_EQ(log.all().find("hunter2"), std::string::npos);
  EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
  // The wire still carries the password.
  EXPECT_NE(api.Calls().at(0).body.find("hunter2"), std::string::npos);
}

// An answer that echoes a template's password must not log it either.
TEST_F(ClientTest, ResponseBodyLineMasksAnEchoedPassword) {
  api.On(
      "GET", "/objects/storages/st", 200,
      R"({"storage":{"object_uuid":"st","name":"d","template":{"password":"hunter2","hostname":"h"}}})");
  LogCapture log;
  ASSERT_TRUE(client->GetStorage("st", nullptr).ok());
  EXPECT_EQ(
      log.lines().back(),
      R"([DEBUG] Response body: {"storage":{"object_uuid":"st","name":"d","template":{"password":"********","hostname":"h"}}})");
}

TEST_F(ClientTest, EarlyFailuresLeaveFewerLines) {
  nv::nvclient::Config cfg = api.MakeConfig();
  cfg.api_url = "http://[not a url";
  {
    LogCapture log;
    EXPECT_FALSE(nv::nvclient::NewClient(cfg)->DeleteServer(kS).ok());
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
  }
  // A transport failure leaves the request line and, for a request with a
  // body, the body line; no status line.
  cfg.api_url = "http://127.0.0.1:1";
  {
    LogCapture log;
    EXPECT_FALSE(nv::nvclient::NewClient(cfg)->DeleteServer(kS).ok());
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
  }
  {
    LogCapture log;
    EXPECT_FALSE(nv::nvclient::NewClient(cfg)->UpdateSshkey("k", {"n", "", {}}).ok());
    ASSERT_EQ(log.lines().size(), 2u) << log.all();
    EXPECT_EQ(log.lines().at(1), R"([DEBUG] Request body: {"name":"n","labels":[]})");
  }
}

TEST(RedactUrlTest, PasswordOfTheUserPartIsMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example/objects", "https://api.example/objects"},
      {"https://u:pw@api.example/x", "https://u:********@api.example/x"},
      {"https://u:p@ss:w@api.example", "https://u:********@api.example"},
      {"http://u@h:8080/a:b@c", "http://u@h:8080/a:b@c"},
      {"http://u:@h/", "http://u:@h/"},
      {"http://h/path?q=a:b@c", "http://h/path?q=a:b@c"},
      {"http://[not a url:pw@x", "http://[not a url:********@x"},
      {"no scheme:pw@x", "no scheme:pw@x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nv::nvclient::HttpClient::RedactUrl(in), out) << in;
}

// A password given in the base URL reaches neither a log line nor an error.
TEST_F(ClientTest, PasswordInTheBaseUrlStaysOutOfLogsAndErrors) {
  nv::nvclient::Config cfg = api.MakeConfig();
  cfg.api_url = "http://op:url-secret@127.0.0.1:" + std::to_string(api.port());
  api.On("GET", "/objects/sshkeys/k", 200, R"({"sshkey":{"object_uuid":"k"}})");
  LogCapture log;
  EXPECT_TRUE(nv::nvclient::NewClient(cfg)->GetSshkey("k", nullptr).ok());
  EXPECT_EQ(log.lines().at(0), "[DEBUG] GET request sent to URL: http://op:********@127.0.0.1:" +
                                   std::to_string(api.port()) + "/objects/sshkeys/k");
  for (const char* url : {"http://op:url-secret@127.0.0.1:1", "ftp://op:url-secret@127.0.0.1",
                          "http://op:url-secret@[::1"}) {
    cfg.api_url = url;
    nv::Error e = nv::nvclient::NewClient(cfg)->GetSshkey("k", nullptr);
    ASSERT_FALSE(e.ok()) << url;
    EXPECT_EQ(e.message().find("url-secret"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("op:********@"), std::string::npos) << e.message();
  }
  EXPECT_EQ(log.all().find("url-secret"), std::string::npos) << log.all();
}

struct MaskCase {
  const char* in;
  const char* key;
  const char* out;
};

TEST(MaskTest, MasksEveryOccurrenceAndKeepsTheRest) {
  const MaskCase cases[] = {
      {R"({"password":"x"})", "password", R"({"password":"********"})"},
      {R"({ "password" : 12 , "b":1})", "password", R"({ "password" : "********" , "b":1})"},
      {R"([{"a":{"PassWord":[1,{"password":"y"}]}},{"password":{"n":"}"}}])", "password",
       R"([{"a":{"PassWord":"********"}},{"password":"********"}])"},
      {R"({"\u0070assword":"x","pass\"word":"y"})", "password",
       R"({"\u0070assword":"********","pass\"word":"y"})"},
      {R"({"name":"password","v":"password"})", "password",
       R"({"name":"password","v":"password"})"},
      {"<html>password: x</html>", "password", "<html>password: x</html>"},
      {R"({"password":)", "password", R"({"password":)"},
      {R"({"console_token":"abc)", "console_token", R"({"console_token":"********")"},
      {R"({"con)"
       "\xc5\xbf"
       R"(ole_token":"abc"})",
       "console_token",
       R"({"con)"
       "\xc5\xbf"
       R"(ole_token":"********"})"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(nv::nvclient::MaskJsonMembers(c.in, c.key), c.out) << c.in;
  }
}

// One pass over several names masks what one pass per name masks.
TEST(MaskTest, SeveralNamesInOnePassAsInOnePassEach) {
  static constexpr std::string_view kKeys[] = {"password", "console_token"};
  const char* inputs[] = {
      R"({"password":"x","console_token":"t","name":"password"})",
      R"({"console_token":{"password":"p"},"password":["console_token",{"console_token":1}]})",
      R"([{"Console_Token" : "t" , "pass\u0077ord": "p"}, "console_token", 1])",
      R"({"console_token":"abc)",
      "no json at all: password, console_token",
      "",
  };
  for (const char* in : inputs) {
    EXPECT_EQ(nv::nvclient::MaskJsonMembers(in, kKeys),
              nv::nvclient::MaskJsonMembers(nv::nvclient::MaskJsonMembers(in, "password"),
                                            "console_token"))
        << in;
  }
  EXPECT_EQ(nv::nvclient::MaskJsonMembers(R"({"password":"x","console_token":"t","n":"v"})", kKeys),
            R"({"password":"********","console_token":"********","n":"v"})");
}

// ---- waits ----

TEST_F(ClientTest, RequestAlreadyDoneCostsOnePoll) {
  api.On("GET", "/requests/r1", 200, R"({"r1":{"status":"done","message":"ok"}})");
  LogCapture log;
  ASSERT_TRUE(client->WaitForRequestCompletion("r1").ok());
  EXPECT_EQ(api.Calls().size(), 1u);
  EXPECT_EQ(log.lines().back(), "Done with creating");
}

TEST_F(ClientTest, RequestWaitPollsUntilDone) {
  api.On("GET", "/requests/r1",
         std::vector<Answer>{{200, R"({"r1":{"status":"pending"}})"},
                             {500, R"({"message":"hiccup"})"},
                             {200, R"({"other":{"status":"done"}})"},
                             {200, R"({"r1":{"status":"done"}})"}});
  ASSERT_TRUE(client->WaitForRequestCompletion("r1").ok());
  EXPECT_EQ(api.Calls().size(), 4u);
}

TEST_F(ClientTest, RequestWaitTimesOutOnAnythingButDone) {
  const char* bodies[] = {R"({"r1":{"status":"Done"}})", R"({"r1":{"status":"failed"}})",
                          R"({"r2":{"status":"done"}})", "{}", R"({"r1":null})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    api.ClearCalls();
    api.On("GET", "/requests/r1", 200, body);
    nv::Error e = client->WaitForRequestCompletion("r1");
    EXPECT_EQ(e.message(), "Timeout reached when waiting for request r1 to complete");
    EXPECT_GT(api.Calls().size(), 1u);
  }
  // An answer that is no status at all is no verdict either, but the
  // timeout says what came instead.
  for (const char* body : {"garbage", "", "[]", "<html>done</html>", R"(["r1","done"])"}) {
    SCOPED_TRACE(body);
    api.ClearCalls();
    api.On("GET", "/requests/r1", 200, body);
    nv::Error e = client->WaitForRequestCompletion("r1");
    EXPECT_EQ(e.message().rfind(
                  "Timeout reached when waiting for request r1 to complete; the last failed poll: "
                  "GET \"" +
                      api.url() +
                      "/requests/r1\": the API's answer (status 200) is not "
                      "the record expected (no JSON object with the status of request \"r1\")",
                  0),
              0u)
        << e.message();
    EXPECT_GT(api.Calls().size(), 1u);
  }
  api.ClearCalls();
  nv::Error e = client->WaitForRequestCompletion("");
  EXPECT_EQ(e.message().rfind("Timeout reached when waiting for request  to complete", 0), 0u)
      << e.message();
  ASSERT_GT(api.Calls().size(), 1u);
  EXPECT_EQ(api.Calls()[0].path, "/requests/");
}

TEST_F(ClientTest, PowerWaitEndsOnStateOrFirstFailedRead) {
  api.On("GET", kServerPath, 200, ServerBody(true));
  {
    LogCapture log;
    ASSERT_TRUE(client->WaitForServerPowerStatus(kS, nv::nvclient::Power::kOn).ok());
    EXPECT_EQ(api.Calls().size(), 1u);
    EXPECT_EQ(log.lines().back(),
              std::string("The power status of the server with id ") + kS + " has changed to true");
  }
  api.ClearCalls();
  nv::Error e = client->WaitForServerPowerStatus(kS, nv::nvclient::Power::kOff);
  EXPECT_EQ(e.message(),
            std::string("Timeout reached when trying to shut down system with id ") + kS);
  EXPECT_GT(api.Calls().size(), 1u);

  api.ClearCalls();
  api.On("GET", kServerPath,
         std::vector<Answer>{{200, ServerBody(false)}, {404, R"({"message":"gone"})"}});
  e = client->WaitForServerPowerStatus(kS, nv::nvclient::Power::kOn);
  EXPECT_EQ(e.message(), "[Error] statuscode 404 returned: gone");
  EXPECT_EQ(api.Calls().size(), 2u);
}

// ---- power operations ----

TEST_F(ClientTest, PowerSwitchOnlyWhenTheStateDiffers) {
  api.On("GET", kServerPath, 200, ServerBody(true));
  ASSERT_TRUE(client->StartServer(kS).ok());
  EXPECT_EQ(Paths(), (std::vector<std::string>{"GET " + kServerPath}));

  api.ClearCalls();
  api.On("GET", kServerPath,
         std::vector<Answer>{{200, ServerBody(true)}, {200, ServerBody(false)}});
  api.On("PATCH", kServerPath + "/power", 204, "");
  ASSERT_TRUE(client->StopServer(kS).ok());
  auto got = api.Calls();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].method + " " + got[1].path, "PATCH " + kServerPath + "/power");
  EXPECT_EQ(got[1].body, "{\"power\":false}\n");

  api.ClearCalls();
  api.On("GET", kServerPath,
         std::vector<Answer>{{200, ServerBody(false)}, {200, ServerBody(true)}});
  ASSERT_TRUE(client->StartServer(kS).ok());
  EXPECT_EQ(api.Calls().at(1).body, "{\"power\":true}\n");

  api.ClearCalls();
  api.On("GET", kServerPath, 200, ServerBody(false));
  ASSERT_TRUE(client->ShutdownServer(kS).ok());
  ASSERT_TRUE(client->StopServer(kS).ok());
  EXPECT_EQ(api.Calls().size(), 2u);

  api.ClearCalls();
  api.On("PATCH", kServerPath + "/power", 500, R"({"message":"no"})");
  api.On("GET", kServerPath, 200, ServerBody(true));
  EXPECT_EQ(client->StopServer(kS).message(), "[Error] statuscode 500 returned: no");
  EXPECT_EQ(api.Calls().size(), 2u);
}

TEST_F(ClientTest, ShutdownFallsBackToForcedPowerOff) {
  // Read: on; the wait's first poll fails; the fallback reads on, switches
  // off and then sees the server off.
  api.On("GET", kServerPath,
         std::vector<Answer>{{200, ServerBody(true)},
                             {503, "<html>busy</html>"},
                             {200, ServerBody(true)},
                             {200, ServerBody(false)}});
  api.On("PATCH", kServerPath + "/shutdown", 204, "");
  api.On("PATCH", kServerPath + "/power", 204, "");
  ASSERT_TRUE(client->ShutdownServer(kS).ok());
  std::vector<std::string> want = {
      "GET " + kServerPath, "PATCH " + kServerPath + "/shutdown", "GET " + kServerPath,
      "GET " + kServerPath, "PATCH " + kServerPath + "/power",    "GET " + kServerPath};
  EXPECT_EQ(Paths(), want);
  auto got = api.Calls();
  EXPECT_EQ(got[1].body, "null\n");
  EXPECT_EQ(got[4].body, "{\"power\":false}\n");
}

TEST_F(ClientTest, OrderlyShutdownNeedsNoFallback) {
  api.On("GET", kServerPath,
         std::vector<Answer>{{200, ServerBody(true)}, {200, ServerBody(false)}});
  api.On("PATCH", kServerPath + "/shutdown", 204, "");
  ASSERT_TRUE(client->ShutdownServer(kS).ok());
  EXPECT_EQ(api.Calls().size(), 3u);
}

TEST_F(ClientTest, GetServerWithoutIdSendsNothing) {
  nv::nvclient::Server s;
  EXPECT_EQ(client->GetServer("", &s).message(), "Can't read without id");
  EXPECT_EQ(api.Calls().size(), 0u);
}

// ---- creates ----

TEST_F(ClientTest, CreateReturnsTheAnswerEvenWhenTheWaitTimesOut) {
  api.On("POST", "/objects/servers", 202, R"({"request_uuid":"r9","server_uuid":"new"})");
  api.On("GET", "/requests/r9", 200, R"({"r9":{"status":"pending"}})");
  nv::nvclient::CreateResponse r;
  nv::Error e = client->CreateServer({}, &r);
  EXPECT_EQ(e.message(), "Timeout reached when waiting for request r9 to complete");
  EXPECT_EQ(r.ServerUuid, "new");

  api.On("POST", "/objects/ips", 202,
         R"({"request_uuid":"r9","object_uuid":"ip","prefix":"10.0.0.0/32","ip":"10.0.0.1"})");
  api.On("GET", "/requests/r9", 200, R"({"r9":{"status":"done"}})");
  nv::nvclient::IpCreateResponse ir;
  ASSERT_TRUE(client->CreateIp({}, &ir).ok());
  EXPECT_EQ(ir.ObjectUuid, "ip");
  EXPECT_EQ(ir.Ip, "10.0.0.1");

  api.ClearCalls();
  api.On("POST", "/objects/sshkeys", 400, R"({"message":"bad key"})");
  nv::nvclient::CreateResponse kr{"stale", "stale", "stale"};
  EXPECT_EQ(client->CreateSshkey({}, &kr).message(), "[Error] statuscode 400 returned: bad key");
  EXPECT_EQ(kr.ObjectUuid, "");
  EXPECT_EQ(api.Calls().size(), 1u);  // no wait after a refused create
}

// ---- searches ----

TEST_F(ClientTest, TemplateByNameIsExactAndFetchesAgain) {
  api.On(
      "GET", "/objects/templates", 200,
      R"({"templates":{"a":{"name":"Ubuntu 22.04","object_uuid":"a"},"b":{"name":"Debian 12","object_uuid":"b"}}})");
  api.On("GET", "/objects/templates/b", 200,
         R"({"template":{"name":"Debian 12","object_uuid":"b","status":"active"}})");
  nv::nvclient::Template t;
  ASSERT_TRUE(client->GetTemplateByName("Debian 12", &t).ok());
  EXPECT_EQ(t.Properties.Status, "active");  // from the second GET
  EXPECT_EQ(api.Calls().size(), 2u);

  for (const char* name : {"debian 12", "Debian 12 ", ""}) {
    nv::Error e = client->GetTemplateByName(name, &t);
    EXPECT_EQ(e.message(), std::string("Template ") + name + " not found");
  }
  api.On("GET", "/objects/templates/b", 404, R"({"message":"vanished"})");
  EXPECT_EQ(client->GetTemplateByName("Debian 12", &t).message(),
            "[Error] statuscode 404 returned: vanished");
  // A list that is no list is not "no such template".
  api.On("GET", "/objects/templates", 200, "[]");
  EXPECT_NE(client->GetTemplateByName("Debian 12", &t)
                .message()
                .find(R"(is not the record expected (no "templates" object listing them))"),
            std::string::npos);
  api.On("GET", "/objects/templates", 200, R"({"templates":{}})");
  EXPECT_EQ(client->GetTemplateByName("Debian 12", &t).message(), "Template Debian 12 not found");
  api.On("GET", "/objects/templates", 401, R"({"message":"denied"})");
  EXPECT_EQ(client->GetTemplateByName("Debian 12", &t).message(),
            "[Error] statuscode 401 returned: denied");
}

// Several templates of one name: no guess, an error that lists them all
// (in UUID order) and asks for a UUID; no template is fetched.
TEST_F(ClientTest, TemplateNameOfSeveralTemplatesIsRefused) {
  api.On("GET", "/objects/templates", 200,
         R"({"templates":{"c":{"name":"Debian 12","object_uuid":"c"},)"
         R"("a":{"name":"Debian 12","object_uuid":"a"},"b":{"name":"Ubuntu","object_uuid":"b"},)"
         R"("d":{"name":"Debian 12","object_uuid":"d"}}})");
  api.On("GET", "/objects/templates/b", 200, R"({"template":{"name":"Ubuntu","object_uuid":"b"}})");
  nv::nvclient::Template t;
  nv::Error e = client->GetTemplateByName("Debian 12", &t);
  EXPECT_EQ(e.message(),
            "Template Debian 12 is not unique: 3 templates have this name (a, c, d); choose one by "
            "its UUID (template_uuid of the storage) instead of by name");
  EXPECT_EQ(t.Properties.ObjectUuid, "");
  EXPECT_EQ(api.Calls().size(), 1u);  // the list only
  // The one name that matches once behaves as before.
  ASSERT_TRUE(client->GetTemplateByName("Ubuntu", &t).ok());
  EXPECT_EQ(t.Properties.ObjectUuid, "b");
}

TEST_F(ClientTest, PublicNetworkIsFetchedAgain) {
  api.On("GET", "/objects/networks", 200,
         R"({"networks":{"p":{"object_uuid":"p","public_net":true},"q":{"object_uuid":"q"}}})");
  api.On("GET", "/objects/networks/p", 200, R"({"network":{"object_uuid":"p","name":"Public"}})");
  nv::nvclient::Network n;
  ASSERT_TRUE(client->GetNetworkPublic(&n).ok());
  EXPECT_EQ(n.Properties.Name, "Public");

  api.On("GET", "/objects/networks", 200, R"({"networks":{"q":{"object_uuid":"q"}}})");
  EXPECT_EQ(client->GetNetworkPublic(&n).message(), "Public Network not found");
  api.On("GET", "/objects/networks", 200, R"({"networks":{}})");
  EXPECT_EQ(client->GetNetworkPublic(&n).message(), "Public Network not found");
}

TEST_F(ClientTest, IpVersionIsTheFamilyOrZero) {
  api.On("GET", "/objects/ips/v6", 200,
         R"({"ip":{"object_uuid":"v6","family":6,"ip":"2001:db8::1"}})");
  api.On("GET", "/objects/ips/v4", 200, R"({"ip":{"object_uuid":"v4","family":4}})");
  EXPECT_EQ(client->GetIpVersion("v6"), 6);
  EXPECT_EQ(client->GetIpVersion("v4"), 4);
  EXPECT_EQ(client->GetIpVersion("missing"), 0);
  nv::nvclient::Ip ip;
  EXPECT_TRUE(client->GetIp("missing", &ip).IsNotFound());
}

// ---- configuration of the HTTP layer ----

TEST(HttpOptionsTest, CaLocationsComeFromTheEnvironment) {
  struct Case {
    const char* bundle;
    const char* cert_file;
    const char* cert_dir;
    const char* want_file;
    const char* want_dir;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "", ""},
      {"/a.pem", "/b.pem", "/d", "/a.pem", "/d"},
      {nullptr, "/b.pem", nullptr, "/b.pem", ""},
  };
  auto set = [](const char* name, const char* v) {
    if (v) {
      setenv(name, v, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    set("CURL_CA_BUNDLE", c.bundle);
    set("SSL_CERT_FILE", c.cert_file);
    set("SSL_CERT_DIR", c.cert_dir);
    // No system bundles to fall back on: only the variables count here
    // (the fallback is tls_test's).
    nv::nvclient::HttpOptions o = nv::nvclient::HttpOptions::FromEnvironment(/*ca_bundles=*/{});
    EXPECT_EQ(o.ca_file, c.want_file);
    EXPECT_EQ(o.ca_path, c.want_dir);
  }
  set("CURL_CA_BUNDLE", nullptr);
  set("SSL_CERT_FILE", nullptr);
  set("SSL_CERT_DIR", nullptr);

  // Loopback is never proxied; the user's own exceptions are kept.
  const std::pair<const char*, const char*> proxies[] = {
      {nullptr, "localhost,127.0.0.1,::1"},
      {"corp.example", "corp.example,localhost,127.0.0.1,::1"},
      {"*", "*"},
  };
  unsetenv("NO_PROXY");
  for (const auto& [env, want] : proxies) {
    set("no_proxy", env);
    EXPECT_EQ(nv::nvclient::HttpOptions::FromEnvironment().no_proxy, want);
  }
  set("no_proxy", nullptr);
}

}  // namespace
