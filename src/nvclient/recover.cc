#include "nvclient/recover.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "nvclient/client.h"
#include "nvclient/json_codec.h"
#include "nvclient/request.h"
#include "util/log.h"
#include "util/stop.h"

namespace nv::nvclient {
namespace {

// Reads `digits` decimal digits at *pos; nullopt unless all are digits.
std::optional<int> Digits(std::string_view text, size_t* pos, size_t digits) {
  if (*pos + digits > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  *pos += digits;
  return v;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The object of a single read, {"<kind>": {...}}, when it is the one with
// object_uuid `uuid`; nullptr otherwise.
const nlohmann::json* RecordOf(const nlohmann::json& answer, std::string_view uuid) {
  if (!answer.is_object()) return nullptr;
  for (const auto& [key, props] : answer.items()) {
    if (!props.is_object()) continue;
    const nlohmann::json* id = json::FindMember(props, "object_uuid");
    if (id != nullptr && id->is_string() &&
        json::EqualFold(id->get_ref<const std::string&>(), uuid)) {
      return &props;
    }
  }
  return nullptr;
}

// Waits until the adopted object is no longer being provisioned, as the
// create's own wait would have waited for its request. Only the object's
// own record counts as an answer: a gateway's page is not "ready".
nv::Error WaitUntilReady(const Client& client, std::string_view noun, std::string_view uuid,
                         const std::string& path) {
  using Clock = std::chrono::steady_clock;
  const WaitTimings& t = client.config().timings;
  const auto deadline = client.config().deadline.value_or(Clock::now() + t.request_deadline);
  const Request read{path, "GET", std::nullopt};
  nv::Error last;
  while (Clock::now() <= deadline) {
    std::string status;
    last = read.Execute(client, nullptr, [&](const nlohmann::json* j) -> std::string {
      const nlohmann::json* record = j != nullptr ? RecordOf(*j, uuid) : nullptr;
      if (record == nullptr) return fmt::format("no record of the {} \"{}\"", noun, uuid);
      const nlohmann::json* s = json::FindMember(*record, "status");
      if (s != nullptr && s->is_string()) status = s->get<std::string>();
      return "";
    });
    if (last.IsInterrupted()) return last;
    if (last.ok() && status != "in-provisioning") return {};
    if (!nv::SleepFor(client.config().stop, t.poll_interval)) {
      return nv::InterruptedError(
          fmt::format("while waiting for the {} at {} to be ready", noun, path));
    }
  }
  return nv::Error::Failure(
      fmt::format("Timeout reached when waiting for the {} at {} to be ready{}", noun, path,
                  last.ok() ? "" : ": " + last.message()));
}

}  // namespace

std::optional<int64_t> ParseApiTime(std::string_view text) {
  size_t pos = 0;
  auto year = Digits(text, &pos, 4);
  if (!year || !Expect(text, &pos, '-')) return std::nullopt;
  auto month = Digits(text, &pos, 2);
  if (!month || !Expect(text, &pos, '-')) return std::nullopt;
  auto day = Digits(text, &pos, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
    return std::nullopt;
  }
  if (!Expect(text, &pos, 'T') && !Expect(text, &pos, ' ')) return std::nullopt;
  auto hour = Digits(text, &pos, 2);
  if (!hour || !Expect(text, &pos, ':')) return std::nullopt;
  auto minute = Digits(text, &pos, 2);
  if (!minute || !Expect(text, &pos, ':')) return std::nullopt;
  auto second = Digits(text, &pos, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (Expect(text, &pos, '.')) {
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (Expect(text, &pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    auto oh = Digits(text, &pos, 2);
    if (!oh) return std::nullopt;
    Expect(text, &pos, ':');
    auto om = Digits(text, &pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;  // a time without its zone could be anyone's
  }
  if (pos != text.size()) return std::nullopt;
  return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second -
         offset;
}

bool SameLabels(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

nv::Error RecoverCreate(const Client& client, std::string_view noun, std::string_view object_base,
                        const CandidateFinder& find, std::chrono::steady_clock::time_point sent,
                        const nv::Error& cause, std::string* uuid, bool* nothing_found) {
  if (nothing_found) *nothing_found = false;
  std::vector<Candidate> found;
  nv::Error listed = find(client, &found);
  // The API stamps create_time with its own clock, which may be hours off
  // ours; the listing's answer has just told it. The API rounds its times
  // down to the second. ApiTimeAt is never later than the API's clock was
  // when the request left, so an object made after that has a create_time
  // no earlier than its second. This machine's clock, used only when no
  // answer carried a Date, may be a little ahead: a second is allowed.
  int64_t earliest_s = 0;
  if (std::optional<std::chrono::system_clock::time_point> api = client.ApiTimeAt(sent)) {
    earliest_s = std::chrono::floor<std::chrono::seconds>(*api).time_since_epoch().count();
  } else {
    const std::chrono::system_clock::time_point local =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::steady_clock::now() - sent);
    earliest_s = std::chrono::floor<std::chrono::seconds>(local).time_since_epoch().count() - 1;
  }
  std::vector<std::string> candidates;
  for (const Candidate& c : found) {
    std::optional<int64_t> made = ParseApiTime(c.create_time);
    if (!made || *made < earliest_s || c.uuid.empty() || client.IsClaimed(c.uuid)) continue;
    candidates.push_back(c.uuid);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  if (listed.ok() && candidates.size() == 1) {
    nv::Logf(
        "[WARN] The answer to the create of the {} was lost ({}); it has been found on the "
        "platform as {} (same settings, made after the request was sent) and is taken over",
        noun, cause.message(), candidates[0]);
    client.Claim(candidates[0]);
    if (nv::Error e =
            WaitUntilReady(client, noun, candidates[0], std::string(object_base) + candidates[0]);
        !e.ok()) {
      *uuid = candidates[0];
      return e;
    }
    *uuid = candidates[0];
    return {};
  }
  if (nothing_found) *nothing_found = listed.ok() && candidates.empty();
  std::string found_text;
  if (!listed.ok()) {
    found_text = "looking for it failed too: " + listed.message();
  } else if (candidates.empty()) {
    found_text = fmt::format(
        "no {} that matches it has been found (yet); if one appears, it is the one", noun);
  } else {
    found_text =
        fmt::format("{} objects match it: {}", candidates.size(), fmt::join(candidates, ", "));
  }
  // A sentence of its own, so that advice added after it reads as one.
  if (found_text.empty() || found_text.back() != '.') found_text += '.';
  return nv::Error::OutcomeUnknown(fmt::format("{}. The create of the {} may have happened: {}",
                                               cause.message(), noun, found_text))
      .WithObjectIds(candidates);
}

}  // namespace nv::nvclient
