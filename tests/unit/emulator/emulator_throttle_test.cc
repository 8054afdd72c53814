// A fail rule that refuses only a share of the requests, as a throttling
// gateway does: its Retry-After header, the spacing of its refusals per
// request, the seed, and the refusal of bad settings.
#include <httplib.h>

#include <map>
#include <string>
#include <vector>

#include "emulator_test_support.h"
#include "http_server.h"

namespace nv::emulator::testing {
namespace {

// Requests that differ by their query only: distinct requests to the rule.
class ThrottleTest : public EmulatorFixture {
 protected:
  // Goes straight to the emulator's Handle with no socket between. The path is the same for each
  // page and only the target carries the query, so two pages can be told apart by nothing but
  // "?page=N".
  HttpResponse Page(int page) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/objects/servers";
    r.target = "/objects/servers?page=" + std::to_string(page);
    r.user_id = kUser;
    r.token = kToken;
    return emu_->Handle(r);
  }
  // The status of one arrival of each page, 0 to pages-1 (or backwards).
  std::map<int, int> OneRound(int pages, bool backwards = false) {
    // Keyed by page and not by arrival, so a forward and a backward round can be compared with ==
    // although their requests came in opposite order.
    std::map<int, int> out;
    for (int i = 0; i < pages; ++i) {
      // Backwards over 40 pages, i = 0 asks for page 39 and i = 39 for page 0.
      const int p = backwards ? pages - 1 - i : i;
      out[p] = Page(p).status;
    }
    return out;
  }
};

TEST_F(ThrottleTest, ARefusalCarriesItsRetryAfter) {
  // No count is given, and one refusal spends the rule. The number 1 comes back as the text "1".
  AddFault(Json{
      {"action", "fail"}, {"status", 429}, {"message", "too many requests"}, {"retry_after", 1}});
  HttpResponse r = Call("GET", "/objects/servers");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.retry_after, "1");
  EXPECT_EQ(ParseJson(r.body).value()["message"], "too many requests");
  // Used up: the next answer is the API's own, with no header.
  HttpResponse next = Call("GET", "/objects/servers");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.retry_after, "");

  // Retry-After may also be an HTTP date; given as text, it is passed on unchanged.
  AddFault(
      Json{{"action", "fail"}, {"status", 503}, {"retry_after", "Mon, 21 Dec 2026 05:00:00 GMT"}});
  EXPECT_EQ(Call("GET", "/objects/servers").retry_after, "Mon, 21 Dec 2026 05:00:00 GMT");
}

TEST_F(ThrottleTest, AShareIsRefusedEvenlyAndNeverTwiceRunning) {
  // A count of 0 keeps the rule in force for the whole test: 10 rounds of 50 pages, 500 requests.
  AddFault(Json{{"action", "fail"}, {"status", 429}, {"count", 0}, {"share", 0.2}, {"seed", 7}});
  std::map<int, std::vector<bool>> refused;  // per page, each arrival
  for (int round = 0; round < 10; ++round) {
    // A round adds one entry per page, so index i of a page's vector is its arrival in round i and
    // i - 1 is the arrival just before it.
    for (const auto& [page, status] : OneRound(50)) refused[page].push_back(status == 429);
  }
  int total = 0;
  for (const auto& [page, seen] : refused) {
    int per_page = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      per_page += seen[i] ? 1 : 0;
      if (i > 0) {
        EXPECT_FALSE(seen[i] && seen[i - 1]) << "page " << page << " refused twice running";
      }
    }
    // Ten arrivals at a share of one in five: two refusals, whatever the phase.
    EXPECT_EQ(per_page, 2) << "page " << page;
    total += per_page;
  }
  // 50 pages with 2 refusals each: 100 of 500, the share of 0.2.
  EXPECT_EQ(total, 100);
}

TEST_F(ThrottleTest, TheSameSeedRefusesTheSameRequestsWhateverTheOrder) {
  const Json rule{{"action", "fail"}, {"status", 429}, {"count", 0}, {"share", 0.3}, {"seed", 11}};
  AddFault(rule);
  const std::map<int, int> first = OneRound(40);
  // Again from a fresh rule, the requests in the opposite order.
  EXPECT_EQ(Call("DELETE", "/_emulator/faults", "", false).status, 204);
  // Both rounds are now each page's first arrival under a rule of the same settings, which is what
  // makes them comparable.
  AddFault(rule);
  EXPECT_EQ(OneRound(40, /*backwards=*/true), first);
  int refused = 0;
  for (const auto& [page, status] : first) refused += status == 429 ? 1 : 0;
  // Were no page or every page refused, the two rounds would match whatever the seed did, so both
  // extremes are ruled out.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 40);

  // Another seed refuses other requests.
  EXPECT_EQ(Call("DELETE", "/_emulator/faults", "", false).status, 204);
  Json other = rule;
  other["seed"] = 12;
  AddFault(other);
  EXPECT_NE(OneRound(40), first);
}

TEST_F(ThrottleTest, ARequestLetThroughFallsToTheNextRule) {
  AddFault(Json{{"action", "fail"}, {"status", 429}, {"count", 0}, {"share", 0.5}});
  // This rule has no share and refuses what reaches it, so a 200 below would mean that a request
  // let through by the first rule had skipped the second.
  AddFault(Json{{"action", "fail"}, {"status", 503}, {"count", 0}});
  for (int i = 0; i < 4; ++i) {
    const int status = Call("GET", "/objects/servers").status;
    EXPECT_TRUE(status == 429 || status == 503) << status;
  }
}

TEST_F(ThrottleTest, TheRuleListsItsSettings) {
  AddFault(Json{{"action", "fail"},
                {"status", 429},
                {"count", 0},
                {"share", 0.25},
                {"seed", 3},
                {"retry_after", "2"}});
  Json rules = ParseJson(Call("GET", "/_emulator/faults", "", false).body).value()["faults"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["share"], 0.25);
  EXPECT_EQ(rules[0]["seed"], 3);
  EXPECT_EQ(rules[0]["retry_after"], "2");
}

TEST_F(ThrottleTest, BadSettingsAreRefused) {
  // The strings are raw, so \r\n reaches the JSON parser as an escape and becomes a real line
  // break, which would start a header of its own. The last two bodies pair a setting of fail rules
  // with another action.
  const char* bodies[] = {
      R"({"action":"fail","share":0})",
      R"({"action":"fail","share":1.5})",
      R"({"action":"fail","share":"half"})",
      R"({"action":"fail","seed":-1})",
      R"({"action":"fail","retry_after":-1})",
      R"({"action":"fail","retry_after":""})",
      R"({"action":"fail","retry_after":"1\r\nX-Evil: 1"})",
      R"({"action":"delay","seconds":1,"share":0.5})",
      R"({"action":"drop","retry_after":1})",
  };
  for (const char* b : bodies) {
    HttpResponse r = Call("POST", "/_emulator/faults", b, false);
    EXPECT_EQ(r.status, 400) << b << " -> " << r.body;
  }
}

TEST_F(ThrottleTest, TheHttpFrontSendsTheHeader) {
  // The server wraps the fixture's own emulator, so a rule added directly by AddFault also applies
  // to requests that come over HTTP.
  HttpServer server(*emu_);
  ASSERT_TRUE(server.Start({}).ok());
  AddFault(Json{{"action", "fail"}, {"status", 429}, {"retry_after", 1}});
  httplib::Client client("127.0.0.1", server.port());
  httplib::Headers headers = {{"X-Auth-UserId", kUser}, {"X-Auth-Token", kToken}};
  auto refused = client.Get("/objects/servers", headers);
  // The client's result is false when no response came at all, and must be tested before it is
  // dereferenced.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
  auto answered = client.Get("/objects/servers", headers);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  // Inside the emulator an absent header is an empty string; on the wire the header must be
  // missing, not sent empty.
  EXPECT_FALSE(answered->has_header("Retry-After"));
  server.Stop();
}

TEST_F(ThrottleTest, TheJournalTimesRequestsToTheMillisecond) {
  EXPECT_EQ(Call("GET", "/objects/servers").status, 200);
  // Not a whole number of seconds, so times rounded to seconds could not give this difference.
  Advance(1234);
  EXPECT_EQ(Page(1).status, 200);
  Json entries = ParseJson(Call("GET", "/_emulator/journal", "", false).body).value()["entries"];
  // Reading the journal is not itself journalled: two requests, two entries, the oldest first.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["time_ms"].get<int64_t>() - entries[0]["time_ms"].get<int64_t>(), 1234);
  // The clock has moved 1234 ms since the first request, so that entry holds the time before
  // Advance.
  EXPECT_EQ(entries[0]["time_ms"], now_.load() - 1234);
}

}  // namespace
}  // namespace nv::emulator::testing
