// A stop of the client (the host's StopProvider or Stop): the waits and a
// request in flight end at once with an interrupted error, a create's POST
// still gets its answer when it comes promptly, and nothing new is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "fixture.h"

namespace nv::nvtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StopTest : public ClientEmulatorTest {
 protected:
  // A client that stops with `stop_`, with the real waits' deadlines (a
  // minute and more) so that only the stop can end them early.
  std::shared_ptr<const nvclient::Client> Stoppable(milliseconds post_grace = milliseconds(5000)) {
    nvclient::HttpOptions http = nvclient::HttpOptions::FromEnvironment();
    http.post_stop_grace = post_grace;
    nvclient::Config cfg;
    cfg.api_url = server_->url();
    cfg.user_uuid = user_;
    cfg.api_token = token_;
    cfg.http_client = std::make_shared<nvclient::HttpClient>(http);
    cfg.timings.poll_interval = milliseconds(50);
    cfg.stop = stop_.get_token();
    return nvclient::NewClient(std::move(cfg));
  }
  // Requests the stop after `after`, on a thread joined by TearDown.
  void StopAfter(milliseconds after) {
    stopper_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      stop_.request_stop();
    });
  }
  void TearDown() override {
    if (stopper_.joinable()) stopper_.join();
    // Wakes the emulator's held answers, which the server's stop waits for.
    if (emulator_) emulator_->Shutdown();
    ClientEmulatorTest::TearDown();
  }
  // A bound far below the waits' own deadlines (60 s, 120 s, minutes of
  // a held answer): what the stop must beat, whatever the machine's load.
  static constexpr seconds kWellBeforeTheDeadline{20};

  std::stop_source stop_;
  std::thread stopper_;
};

TEST_F(StopTest, AStalledCreateEndsInterruptedWithItsIdentifierKnown) {
  auto client = Stoppable();
  AddFault({{"action", "stall"}, {"method", "POST"}, {"path", "/objects/storages"}});
  StopAfter(milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  nvclient::CreateResponse answer;
  nv::Error e =
      client->CreateStorage({10, kLocation, "disk", "vol_base", std::nullopt, {}}, &answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheDeadline);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_NE(e.message().find("interrupted while waiting for request " + answer.RequestUuid),
            std::string::npos)
      << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty());  // the caller can keep it in the state
}

TEST_F(StopTest, AHeldReadIsCutShortAndNothingIsSentAfterwards) {
  auto client = Stoppable();
  const std::string st = NewStorage("disk");
  AddFault(
      {{"action", "delay"}, {"method", "GET"}, {"path", "/objects/storages/"}, {"seconds", 120}});
  StopAfter(milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  nvclient::Storage got;
  nv::Error e = client->GetStorage(st, &got);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheDeadline);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_NE(e.message().find("interrupted"), std::string::npos) << e.message();
  EXPECT_EQ(e.message().find("may have taken effect"), std::string::npos) << e.message();

  ClearJournal();
  e = client->DeleteStorage(st);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_TRUE(Journal().empty()) << "a request went out after the stop";
}

TEST_F(StopTest, APromptCreateAnswerStillArrivesAfterTheStop) {
  auto client = Stoppable(milliseconds(10000));
  // The POST's answer comes 2 s after the stop: within the grace, so the
  // new object's identifier is not lost; then the wait ends at once.
  AddFault(
      {{"action", "delay"}, {"method", "POST"}, {"path", "/objects/networks"}, {"seconds", 2}});
  StopAfter(milliseconds(100));
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateNetwork({"lan", {}, kLocation, false}, &answer);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_FALSE(answer.ObjectUuid.empty()) << e.message();
}

TEST_F(StopTest, ACreateAnswerLaterThanTheGraceIsCutAndSaysItMayHaveHappened) {
  auto client = Stoppable(milliseconds(200));
  AddFault(
      {{"action", "delay"}, {"method", "POST"}, {"path", "/objects/networks"}, {"seconds", 120}});
  StopAfter(milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  nvclient::CreateResponse answer;
  nv::Error e = client->CreateNetwork({"lan", {}, kLocation, false}, &answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheDeadline);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_NE(e.message().find("may have taken effect on the platform"), std::string::npos)
      << e.message();
  EXPECT_TRUE(answer.ObjectUuid.empty());
}

TEST_F(StopTest, APowerWaitEndsAtOnceAndSaysWhatItWaitedFor) {
  auto client = Stoppable();
  const std::string s = NewServer("app");
  ASSERT_EQ(Control("PATCH", "/_emulator/settings", {{"power_delay", 300}}).status, 200);
  StopAfter(milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  nv::Error e = client->StartServer(s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheDeadline);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_NE(e.message().find("to start"), std::string::npos) << e.message();
}

// The stop comes while one of the wait's reads of the server hangs: the error
// still names the wait, not just the read it cut.
TEST_F(StopTest, APowerWaitStoppedDuringItsReadSaysWhatItWaitedFor) {
  auto client = Stoppable(milliseconds(200));
  const std::string s = NewServer("app");
  AddFault({{"action", "delay"},
            {"method", "GET"},
            {"path", "/objects/servers/" + s},
            {"seconds", 120}});
  // The wait's first read comes after one poll interval (0.5 s).
  StopAfter(milliseconds(1200));
  const auto start = std::chrono::steady_clock::now();
  nv::Error e = client->WaitForServerPowerStatus(s, nvclient::Power::kOn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheDeadline);
  EXPECT_TRUE(e.IsInterrupted()) << e.message();
  EXPECT_NE(e.message().find("while waiting for server " + s + " to start"), std::string::npos)
      << e.message();
}

}  // namespace
}  // namespace nv::nvtest
