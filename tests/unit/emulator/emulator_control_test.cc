// The control path: journal, each fault injection, reset, objects changed
// outside the host, the state document and the state file; plus the helpers
// that keep secrets out of the journal and the command line.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulator_test_support.h"
#include "options.h"

namespace nv::emulator::testing {
namespace {

using Control = EmulatorFixture;

TEST_F(Control, JournalRecordsRequestsAsReceivedWithoutSecrets) {
  // The text is written by hand with a trailing newline. Parsing and printing it again would lose
  // that newline, so the comparison below proves that the body is kept byte for byte.
  const std::string body = "{\"capacity\":10,\"location_uuid\":\"" + std::string(kDefaultLocation) +
                           "\",\"name\":\"a<b\"}\n";
  ASSERT_EQ(Call("POST", "/objects/storages", body).status, 202);
  // The third field is the request target as it was received, with its query. The journal shows
  // this form, while routing has the path without the query.
  HttpRequest bad{"GET", "/objects/servers",  "/objects/servers?x=1", "",
                  kUser, std::string("wrong")};
  emu_->Handle(bad);
  HttpRequest none{"DELETE", "/objects/servers/x", "", "", std::nullopt, std::nullopt};
  emu_->Handle(none);
  HttpResponse j = Call("GET", "/_emulator/journal", "", false);
  ASSERT_EQ(j.status, 200);
  // The first request carried the right token, so the search would find it if credentials were
  // recorded. The journal keeps a verdict in "auth" instead: ok, wrong or missing.
  EXPECT_EQ(j.body.find(kToken), std::string::npos) << "the token must never be journaled";
  Json entries = ParseJson(j.body).value()["entries"];
  ASSERT_EQ(entries.size(), 3u) << "control requests are not journaled";
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/objects/storages");
  EXPECT_EQ(entries[0]["body"], body);
  EXPECT_EQ(entries[0]["auth"], "ok");
  EXPECT_EQ(entries[0]["status"], 202);
  EXPECT_EQ(entries[1]["path"], "/objects/servers?x=1");
  EXPECT_EQ(entries[1]["auth"], "wrong");
  EXPECT_EQ(entries[1]["status"], 403);
  EXPECT_EQ(entries[2]["auth"], "missing");
  EXPECT_EQ(entries[2]["status"], 401);
  EXPECT_EQ(Call("DELETE", "/_emulator/journal", "", false).status, 204);
  // The journal is empty although a control request has just cleared it, since control requests
  // leave no entry.
  EXPECT_TRUE(
      ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"].empty());
}

TEST_F(Control, JournalHoldsADigestInPlaceOfAPassword) {
  Json body{
      {"capacity", 10},
      {"location_uuid", kDefaultLocation},
      {"name", "t"},
      {"template",
       {{"template_uuid", kUbuntuTemplate}, {"password", "hunter2"}, {"password_type", "plain"}}}};
  ASSERT_EQ(Call("POST", "/objects/storages", body.dump()).status, 202);
  std::string journal = Call("GET", "/_emulator/journal", "", false).body;
  EXPECT_EQ(journal.find("hunter2"), std::string::npos);
  // Two parses are needed: the journal is JSON, and an entry's body is a string that itself holds
  // JSON text.
  Json recorded =
      ParseJson(ParseJson(journal).value()["entries"][0]["body"].get<std::string>()).value();
  // The digest lets a test confirm which password was sent without the journal holding it. The
  // rest of the body stays readable.
  EXPECT_EQ(recorded["template"]["password"], "sha256:" + Sha256Hex("hunter2"));
  EXPECT_EQ(recorded["template"]["template_uuid"], kUbuntuTemplate);
}

TEST(MaskPasswords, ReplacesOnlyPasswordValues) {
  const std::string h = "sha256:" + Sha256Hex("pw");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"password":"pw"})", R"({"password":")" + h + R"("})"},
      {R"({"a":{"password" : "pw","b":"password"}})",
       R"({"a":{"password" : ")" + h + R"(","b":"password"}})"},
      {R"({"x":["password","pw"],"password":"pw"})",
       R"({"x":["password","pw"],"password":")" + h + R"("})"},
      {R"({"password":1})", R"({"password":1})"},
      {R"({"pass\u0077ord":"pw"})", R"({"pass\u0077ord":")" + h + R"("})"},
      {"no json", "no json"},
      {R"({"password":"unterminated)", R"({"password":"sha256:)" + Sha256Hex("") + "\""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskPasswords(in), want) << in;
}

TEST_F(Control, FailFaultsFailTheNextMatchingRequests) {
  // The rule's path is shorter than the paths it hits, which go on with the storage's uuid. With a
  // count of 2 the first two deletes fail and the third is carried out, which also shows that the
  // failed ones did not delete anything.
  AddFault(Json{{"action", "fail"},
                {"method", "DELETE"},
                {"path", "/objects/storages/"},
                {"count", 2},
                {"status", 503},
                {"message", "maintenance"}});
  std::string storage = CreateStorage();  // POST does not match
  for (int i = 0; i < 2; ++i) {
    HttpResponse r = Call("DELETE", "/objects/storages/" + storage);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(ParseJson(r.body).value()["message"], "maintenance");
  }
  EXPECT_EQ(Call("DELETE", "/objects/storages/" + storage).status, 204);
  // A rule that has used up its count is removed from the list.
  EXPECT_TRUE(
      ParseJson(Call("GET", "/_emulator/faults", "", false).body).value()["faults"].empty());
}

TEST_F(Control, FaultsWithCountZeroStayUntilRemoved) {
  AddFault(Json{{"action", "fail"}, {"path", "/objects/servers"}, {"count", 0}, {"status", 500}});
  // Three failures in a row show that a count of 0 means no limit, not that the rule is spent. It
  // ends when the faults are deleted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("GET", "/objects/servers").status, 500);
  EXPECT_EQ(Call("GET", "/objects/networks").status, 200);
  EXPECT_EQ(Call("DELETE", "/_emulator/faults", "", false).status, 204);
  EXPECT_EQ(Call("GET", "/objects/servers").status, 200);
}

TEST_F(Control, DelayFaultsSleepOutsideTheStore) {
  AddFault(Json{{"action", "delay"}, {"method", "GET"}, {"path", "/objects/"}, {"seconds", 2.5}});
  EXPECT_EQ(Call("GET", "/objects/servers").status, 200);
  // The second request runs without a delay: a rule without a count applies once.
  EXPECT_EQ(Call("GET", "/objects/servers").status, 200);
  // The fixture's list of sleeps is shared data, so it is read under its mutex. One entry for two
  // requests is expected, with 2.5 seconds turned into 2500 ms.
  std::lock_guard<std::mutex> lock(sleeps_mu_);
  ASSERT_EQ(sleeps_.size(), 1u);
  EXPECT_EQ(sleeps_[0], std::chrono::milliseconds(2500));
}

TEST_F(Control, StalledRequestsNeverReportDoneUntilReleased) {
  AddFault(Json{{"action", "stall"}, {"path", "/objects/sshkeys"}});
  Json body{{"name", "k"}, {"sshkey", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ k"}};
  std::string req = CallJson("POST", "/objects/sshkeys", body.dump(), 202)["request_uuid"];
  // The stall was used up by the first create, so this second request is the control case: after
  // the same hour it is done while the first is still pending.
  std::string next = CallJson("POST", "/objects/sshkeys", body.dump(), 202)["request_uuid"];
  Advance(3600 * 1000);
  EXPECT_EQ(CallJson("GET", "/requests/" + req)[req]["status"], "pending");
  EXPECT_EQ(CallJson("GET", "/requests/" + next)[next]["status"], "done");
  EXPECT_EQ(Call("PATCH", "/_emulator/requests/" + req, R"({"status":"done"})", false).status, 204);
  EXPECT_EQ(CallJson("GET", "/requests/" + req)[req]["status"], "done");
}

TEST_F(Control, ARefusedCreateDoesNotUseUpAStall) {
  AddFault(Json{{"action", "stall"}, {"path", "/objects/networks"}});
  // This create matches the stall's path but is refused. If it used up the rule, the valid create
  // below would be done at once instead of pending.
  EXPECT_EQ(Call("POST", "/objects/networks", R"({"name":"no location"})").status, 400);
  Json answer = CallJson("POST", "/objects/networks",
                         Json{{"name", "n"}, {"location_uuid", kDefaultLocation}}.dump(), 202);
  std::string req = answer["request_uuid"];
  EXPECT_EQ(CallJson("GET", "/requests/" + req)[req]["status"], "pending");
}

TEST_F(Control, JournalShortensHugeBodies) {
  Call("POST", "/objects/networks", std::string(100 * 1024, 'x'));
  Json e = ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"][0];
  std::string body = e["body"];
  // The limit leaves room for the kept part of the body and the note about the bytes left out. A
  // 100 KiB body must come out below 70 KiB.
  EXPECT_LT(body.size(), 70u * 1024);
  EXPECT_NE(body.find("more bytes]"), std::string::npos);
  EXPECT_EQ(e["status"], 400);
}

TEST_F(Control, IgnoredShutdownsLeaveTheServerRunning) {
  std::string server = CreateServer();
  SetPower(server, true);
  // The rule is added after the power-on and hits the shutdown only. Switching the power off
  // through SetPower takes another path and is not affected.
  AddFault(Json{{"action", "ignore_shutdown"}});
  EXPECT_EQ(Call("PATCH", "/objects/servers/" + server + "/shutdown", "null").status, 204);
  Advance(60000);
  EXPECT_EQ(Get(Kind::kServer, server)["power"], true);
  SetPower(server, false);  // the forced power-off still works
  EXPECT_EQ(Get(Kind::kServer, server)["power"], false);
}

TEST_F(Control, BadFaultRulesAreRefused) {
  // The rows cover an unknown action, a delay without or with negative seconds, a "failure" with a
  // success status, a negative count, a body that is not an object, and one that is not JSON.
  const char* bodies[] = {R"({"action":"explode"})",
                          R"({"action":"delay"})",
                          R"({"action":"delay","seconds":-1})",
                          R"({"action":"fail","status":200})",
                          R"({"action":"fail","count":-1})",
                          "[]",
                          "x"};
  for (const char* b : bodies)
    EXPECT_EQ(Call("POST", "/_emulator/faults", b, false).status, 400) << b;
}

TEST_F(Control, BadDeliveryFaultsAreRefused) {
  // Some limits follow from the action: a hang needs its seconds, and a trickle has an answer to
  // slow down, so it cannot act before the API does. Zero bytes and a zero rate are refused too.
  const char* bodies[] = {
      R"({"action":"drop","when":"later"})",     R"({"action":"hang"})",
      R"({"action":"trickle","when":"before"})", R"({"action":"oversize","bytes":0})",
      R"({"action":"answer","status":99})",      R"({"action":"trickle","bytes_per_second":0})",
      R"({"action":"answer","body":5})"};
  for (const char* b : bodies)
    EXPECT_EQ(Call("POST", "/_emulator/faults", b, false).status, 400) << b;
}

// Each delivery fault, with whether the API carried the create out.
TEST_F(Control, DeliveryFaultsShapeTheAnswerBeforeOrAfterTheApiActs) {
  // Here created tells whether the storage exists afterwards. By default, drop, answer and
  // oversize act before the API, so nothing is created, while hang and trickle act after it. A
  // status of 0 stands for an answer that never reached the client.
  struct Case {
    Json rule;
    bool created;
    bool drop;
    int status;
  } cases[] = {
      {Json{{"action", "drop"}}, false, true, 0},
      {Json{{"action", "drop"}, {"when", "after"}}, true, true, 0},
      {Json{{"action", "hang"}, {"seconds", 1}}, true, true, 0},
      {Json{{"action", "answer"}}, false, false, 200},
      {Json{{"action", "answer"}, {"when", "after"}, {"status", 502}}, true, false, 502},
      {Json{{"action", "oversize"}, {"bytes", 1000}}, false, false, 200},
      {Json{{"action", "trickle"}}, true, false, 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    // The reset clears objects, rules and journal, so each row starts from no storages and its
    // create is entry 0 of the journal.
    ASSERT_EQ(Call("POST", "/_emulator/reset", "", false).status, 204);
    Json rule = c.rule;
    // Limiting the rule to POST keeps it away from the GET that counts the storages. The row is
    // const, so the method is added to a copy.
    rule["method"] = "POST";
    AddFault(rule);
    const std::string body = "{\"capacity\":10,\"location_uuid\":\"" +
                             std::string(kDefaultLocation) + "\",\"name\":\"d\"}";
    HttpResponse out = Call("POST", "/objects/storages", body);
    EXPECT_EQ(out.drop, c.drop);
    if (!c.drop) {
      EXPECT_EQ(out.status, c.status);
    }
    Json list = ParseJson(Call("GET", "/objects/storages").body).value()["storages"];
    EXPECT_EQ(list.size(), c.created ? 1u : 0u);
    Json journal = ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"];
    EXPECT_EQ(journal[0]["status"], c.status);
    if (c.rule["action"] == "oversize") {
      // The extra size is reported as a number beside the body, so the test can check it without
      // building a large answer.
      EXPECT_EQ(out.padding_bytes, 1000u);
    }
    if (c.rule["action"] == "trickle") {
      EXPECT_EQ(out.trickle_bytes_per_second, 2);
    }
    if (c.rule["action"] == "answer" && !c.created) {
      EXPECT_EQ(out.content_type, "text/html");
    }
  }
}

TEST_F(Control, ResetRestoresTheSeededState) {
  std::string storage = CreateStorage();
  // With no path and no limit this rule would hit every API request, so the successful reads after
  // the reset prove that rules are cleared too.
  AddFault(Json{{"action", "fail"}, {"count", 0}});
  EXPECT_EQ(Call("POST", "/_emulator/reset", "", false).status, 204);
  EXPECT_EQ(Call("GET", "/objects/storages/" + storage).status, 404);
  EXPECT_EQ(CallJson("GET", "/objects/templates")["templates"].size(), 4u);
  // The two entries are the two reads made since the reset. The earlier create is gone from the
  // journal.
  EXPECT_EQ(ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"].size(),
            2u);
}

TEST_F(Control, ObjectsCanBeChangedOutsideTheHost) {
  std::string ip = CreateIp(4);
  ASSERT_EQ(Call("PATCH", "/_emulator/objects/ips/" + ip, R"({"delete_block":true})", false).status,
            204);
  EXPECT_EQ(Get(Kind::kIp, ip)["delete_block"], true);
  EXPECT_EQ(Call("DELETE", "/objects/ips/" + ip).status, 409);
  std::string storage = CreateStorage();
  std::string server = CreateServer("s", Json{{"storages", {{{"storage_uuid", storage}}}}});
  // The control path removes a storage that is still attached, which the API would refuse with
  // 424. The server's relation has to disappear with it, or it would point at nothing.
  ASSERT_EQ(Call("DELETE", "/_emulator/objects/storages/" + storage, "", false).status, 204);
  EXPECT_EQ(Call("GET", "/objects/storages/" + storage).status, 404);
  EXPECT_TRUE(Get(Kind::kServer, server)["relations"]["storages"].empty());
  HttpResponse added = Call("POST", "/_emulator/objects/templates",
                            R"({"name":"Debian 12","status":"active"})", false);
  ASSERT_EQ(added.status, 201);
  // The four seeded templates plus this one make five. Its name is already taken, so this path can
  // produce the duplicate names that the seeded set does not have.
  EXPECT_EQ(CallJson("GET", "/objects/templates")["templates"].size(), 5u);
  // The uuid is the key under which the record is found, so it cannot be changed from outside.
  EXPECT_EQ(Call("PATCH", "/_emulator/objects/ips/" + ip, R"({"object_uuid":"x"})", false).status,
            400);
  EXPECT_EQ(Call("PATCH", "/_emulator/objects/ips/nobody", "{}", false).status, 404);
}

TEST_F(Control, RecordsChangedToOddKindsDoNotBreakTheApi) {
  std::string storage = CreateStorage();
  std::string server = CreateServer();
  // The control path stores these values without checking their types. Later API calls then meet
  // text where a number is expected, or an object in place of a name.
  ASSERT_EQ(Call("PATCH", "/_emulator/objects/storages/" + storage,
                 R"({"capacity":"big","location_uuid":7,"name":{},"delete_block":"yes"})", false)
                .status,
            204);
  ASSERT_EQ(Call("PATCH", "/_emulator/objects/servers/" + server,
                 R"({"cores":"many","legacy":1,"power":"on"})", false)
                .status,
            204);
  const std::pair<std::string, std::string> calls[] = {
      {"PATCH", "/objects/storages/" + storage},
      {"POST", "/objects/servers/" + server + "/storages"},
      {"PATCH", "/objects/servers/" + server},
      {"GET", "/objects/servers/" + server},
      {"GET", "/objects/storages"},
      {"DELETE", "/objects/storages/" + storage},
  };
  for (const auto& [method, path] : calls) {
    // One body serves all the calls. The exact status is left open on purpose of the check: it may
    // be a refusal, but not a server error, and a body must be empty or valid JSON.
    HttpResponse r =
        Call(method, path, Json{{"object_uuid", storage}, {"cores", 1}, {"capacity", 20}}.dump());
    EXPECT_LT(r.status, 500) << method << " " << path << " -> " << r.body;
    EXPECT_TRUE(r.body.empty() || ParseJson(r.body).has_value()) << r.body;
  }
}

TEST_F(Control, SettingsChangeTheDelays) {
  // The delay is given in seconds and changed on the running emulator, so 1.5 means that the
  // request is done after 1500 ms.
  ASSERT_EQ(Call("PATCH", "/_emulator/settings", R"({"request_delay":1.5})", false).status, 200);
  std::string req = CallJson("POST", "/objects/networks",
                             Json{{"name", "n"}, {"location_uuid", kDefaultLocation}}.dump(),
                             202)["request_uuid"];
  EXPECT_EQ(CallJson("GET", "/requests/" + req)[req]["status"], "pending");
  Advance(1500);
  EXPECT_EQ(CallJson("GET", "/requests/" + req)[req]["status"], "done");
  EXPECT_EQ(Call("PATCH", "/_emulator/settings", R"({"power_delay":"x"})", false).status, 400);
}

TEST_F(Control, ControlPathAnswersLoopbackPeersOnly) {
  // The last field is the peer's address. No credentials are sent, and the loopback peer still
  // gets 200, so this path is guarded by the address and not by the token.
  HttpRequest r{"GET", "/_emulator/health", "", "", std::nullopt, std::nullopt, "192.0.2.7"};
  EXPECT_EQ(emu_->Handle(r).status, 403);
  r.remote_addr = "::1";
  EXPECT_EQ(emu_->Handle(r).status, 200);
}

// Each test gets its own directory, named after the process and the test, so that parallel runs do
// not share a state file. TearDown removes it with everything inside.
class StateFile : public EmulatorFixture {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nv-emulator-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "state.json").string();
    EmulatorOptions o;
    o.state_file = path_;
    Make(o);
    // No state file has been written yet at this point, so a missing file must count as a normal
    // first start and not as an error.
    ASSERT_TRUE(emu_->LoadStateFile().ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(StateFile, ObjectsSurviveARestart) {
  std::string storage = CreateStorage("kept");
  std::string ip = CreateIp(4);
  std::string server =
      CreateServer("s", Json{{"storages", {{{"storage_uuid", storage}, {"bootdevice", true}}}},
                             {"public_ips", {{{"ipaddr_uuid", ip}}}}});
  SetPower(server, true);
  Json before = Get(Kind::kServer, server);
  ASSERT_TRUE(std::filesystem::exists(path_));
  // Masking out the read bit for others and comparing with none checks that other users cannot
  // read the file.
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  EmulatorOptions o;
  o.state_file = path_;
  // A second emulator on the same file stands in for a restart. Nothing is saved explicitly before
  // it, so every change must already have been written.
  Make(o);
  ASSERT_TRUE(emu_->LoadStateFile().ok());
  EXPECT_EQ(Get(Kind::kServer, server), before);
  EXPECT_EQ(Get(Kind::kStorage, storage)["relations"]["servers"][0]["object_uuid"], server);
  std::string second = CreateIp(4);
  // If the counter started over, the new address would repeat the one that the restored record
  // still holds.
  EXPECT_NE(Get(Kind::kIp, second)["ip"], Get(Kind::kIp, ip)["ip"])
      << "address counters survive too";
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename(), "state.json") << "no temporary file is left behind";
  }
}

TEST_F(StateFile, AnUnusableFileIsRefusedWithAMessage) {
  // The rows go deeper step by step: JSON syntax, format, version, then the contents. Each later
  // row needs valid earlier parts to reach its own fault. In the last one the key "a" and the uuid
  // "b" in the record disagree.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not valid JSON"},
      {R"({"format":"other"})", "format"},
      {R"({"format":"norvane-emulator-state","version":9})", "version"},
      {R"({"format":"norvane-emulator-state","version":1,"attachments":[{"kind":"storages"}]})",
       "attachments[0]"},
      {R"({"format":"norvane-emulator-state","version":1,"objects":{"servers":{"a":{"props":{"object_uuid":"b"},"created_ms":1,"request_uuid":""}}}})",
       "object_uuid"},
  };
  for (const auto& [text, want] : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is loaded. Opening it also truncates what the previous row wrote.
    std::ofstream(path_) << text;
    EmulatorOptions o;
    o.state_file = path_;
    Make(o);
    Error e = emu_->LoadStateFile();
    ASSERT_FALSE(e.ok()) << text;
    EXPECT_NE(e.message().find(want), std::string::npos) << e.message();
    EXPECT_EQ(CallJson("GET", "/objects/templates")["templates"].size(), 4u)
        << "the seeded state stays";
  }
}

TEST_F(Control, StateDocumentRoundTripsThroughTheControlPath) {
  std::string storage = CreateStorage("x");
  std::string state = Call("GET", "/_emulator/state", "", false).body;
  ASSERT_EQ(Call("POST", "/_emulator/reset", "", false).status, 204);
  // This check in between proves that the storage really was gone, so finding it again later is
  // the work of the PUT.
  EXPECT_EQ(Call("GET", "/objects/storages/" + storage).status, 404);
  ASSERT_EQ(Call("PUT", "/_emulator/state", state, false).status, 204);
  EXPECT_EQ(Get(Kind::kStorage, storage)["name"], "x");
  EXPECT_EQ(Call("PUT", "/_emulator/state", "{}", false).status, 400);
}

TEST(CommandLine, ParsesOptionsAndEnvironmentDefaults) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "NORVANE_UUID") return "env-user";
    if (std::string(name) == "NORVANE_TOKEN") return "env-token";
    return std::nullopt;
  };
  auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  CommandLine cl;
  ASSERT_TRUE(
      ParseCommandLine({"--port", "8080", "--power-delay", "1.5", "--state", "/tmp/s"}, env, &cl)
          .ok());
  EXPECT_EQ(cl.server.port, 8080);
  EXPECT_EQ(cl.emulator.power_delay, std::chrono::milliseconds(1500));
  EXPECT_EQ(cl.emulator.user_uuid, "env-user");
  EXPECT_EQ(cl.emulator.token, "env-token");
  EXPECT_EQ(cl.emulator.state_file, "/tmp/s");
  CommandLine given;
  // Both sources are present here, and the command line wins over the environment. Without --port
  // the port stays 0.
  ASSERT_TRUE(ParseCommandLine({"--user", "u", "--token", "t"}, env, &given).ok());
  EXPECT_EQ(given.emulator.user_uuid, "u");
  EXPECT_EQ(given.server.port, 0);
  // These rows run without environment values, so nearly all pass --user and --token to get past
  // that check to their own fault. 70000 is above 65535, the highest port, and a certificate is
  // refused without its key.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{}, "NORVANE_TOKEN"},
      {{"--user", "u"}, "token"},
      {{"--user", "u", "--token", "t", "--port", "70000"}, "--port"},
      {{"--user", "u", "--token", "t", "--port"}, "needs a value"},
      {{"--user", "u", "--token", "t", "--request-delay", "soon"}, "--request-delay"},
      {{"--user", "u", "--token", "t", "--cert", "c"}, "--key"},
      {{"--user", "u", "--token", "t", "--bogus"}, "--bogus"},
  };
  for (const auto& [args, want] : bad) {
    CommandLine c;
    Error e = ParseCommandLine(args, no_env, &c);
    ASSERT_FALSE(e.ok()) << want;
    EXPECT_NE(e.message().find(want), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace nv::emulator::testing
