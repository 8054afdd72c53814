// The norvane emulator's core: authentication, the request journal, fault
// injection, the control endpoints under "/_emulator/", the optional state
// file, and the API itself (api.h). Handle() is safe to call from many
// threads at once; one mutex guards the store, and injected delays and state
// file writes happen outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store.h"
#include "types.h"
#include "util/error.h"

namespace nv::emulator {

struct EmulatorOptions {
  std::string user_uuid;  // expected "X-Auth-UserId"
  std::string token;      // expected "X-Auth-Token"
  std::chrono::milliseconds request_delay{0};
  std::chrono::milliseconds power_delay{0};
  std::string state_file;  // "" keeps everything in memory
  Hooks hooks;             // empty members take the real clock and sleep
};

// One entry of the request journal. The token is never recorded; a
// "password" member of the body is recorded as "sha256:<hex>".
struct JournalEntry {
  uint64_t seq = 0;
  std::string time;
  int64_t time_ms = 0;  // the same moment in milliseconds since the Unix epoch
  std::string method;
  std::string path;  // as received, query included
  std::string body;
  std::string auth;  // "ok", "missing" or "wrong"
  int status = 0;    // the answer's status
};

// A fault injection rule (see README.md, "Control endpoints").
struct FaultRule {
  uint64_t id = 0;
  // "fail", "delay", "stall", "ignore_shutdown", or one that changes how
  // the answer is delivered: "drop", "hang", "answer", "oversize", "trickle"
  std::string action;
  std::string method;       // "" matches every method
  std::string path_prefix;  // "" matches every path
  int64_t remaining = 1;    // 0: every matching request until removed
  int status = 500;
  std::string message;
  std::chrono::milliseconds delay{0};
  // Delivery faults: whether the API carries the request out first
  // ("after") or not at all ("before"; for "hang": at the end of the hang).
  std::string when;
  std::string content_type;      // "answer"
  std::string body;              // "answer"
  int64_t bytes = 0;             // "oversize": size of the answer
  bool chunked = false;          // "oversize": no Content-Length
  int64_t bytes_per_second = 0;  // "trickle"
  // "fail": the share of each distinct request's arrivals that the rule
  // refuses (1: every one), where in its cycle each request starts (from
  // `seed`), how often each request has arrived, and the Retry-After header
  // of the refusal ("" for none).
  double share = 1;
  uint64_t seed = 0;
  std::map<uint64_t, int64_t> arrivals;
  std::string retry_after;
};

// Whether a "fail" rule with a share below 1 refuses this arrival of the
// request; counts the arrival in rule->arrivals. A request (the same method,
// path with query, and body) is refused on a fixed share of its arrivals,
// evenly spaced, at a phase that `seed` and the request decide; so a share
// of 0.2 refuses one arrival in five of every request, whatever the order in
// which requests of many clients arrive, and never two in a row.
bool SharedFailSelects(FaultRule* rule, const HttpRequest& request);

// The delivery faults (README.md): "drop", "hang", "answer", "oversize" and
// "trickle". IsDeliveryFault() tells them from the others;
// ParseDeliveryFault() fills their members of *rule from a rule's JSON and
// returns "" or what is wrong; DeliveryFaultJson() adds them to a rule's JSON.
bool IsDeliveryFault(const std::string& action);
std::string ParseDeliveryFault(const Json& body, FaultRule* rule);
void DeliveryFaultJson(const FaultRule& rule, Json* out);

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Loads the state file when one is set and exists; otherwise keeps the
  // seeded state. Fails, leaving the seeded state, when the file is unusable.
  Error LoadStateFile();

  // Answers one request (API or control path).
  HttpResponse Handle(const HttpRequest& request);

  // Wakes injected delays so a stopping server need not wait for them.
  void Shutdown();

  // Sleeps `d` like an injected delay; false when the emulator is stopping
  // (at once, or woken early by Shutdown()). Used by the HTTP layer to pace
  // a trickled answer.
  bool Pause(std::chrono::milliseconds d);

  // Writes the state file now (when one is set); used at exit.
  Error SaveStateFile();

 private:
  HttpResponse HandleControl(const HttpRequest& request);
  // The API's answer once authentication is checked, with the stall and
  // ignore_shutdown rules applied.
  HttpResponse Answer(const HttpRequest& request, const std::string& auth);
  HttpResponse ControlFaults(const HttpRequest& request);
  HttpResponse ControlObjects(const HttpRequest& request, const std::vector<std::string>& segs);
  HttpResponse ControlSettings(const HttpRequest& request);
  HttpResponse ControlState(const HttpRequest& request);
  HttpResponse ControlRequests(const HttpRequest& request, const std::vector<std::string>& segs);
  void ResetLocked();
  // Takes the matching rule of `action` (consuming one use), if any.
  bool TakeFault(const std::string& action, const HttpRequest& request, FaultRule* out);
  // The oldest rule of `action` that matches (faults_.end() when none), and
  // the use of one of its counts; both with mu_ held.
  std::vector<FaultRule>::iterator FindFaultLocked(const std::string& action,
                                                   const HttpRequest& request);
  void UseFaultLocked(std::vector<FaultRule>::iterator it);
  // The oldest rule whose action `is_kind` accepts that matches and, when it
  // has a share, selects this arrival; its use consumed.
  bool TakeSharedFault(const HttpRequest& request, bool (*is_kind)(const std::string& action),
                       FaultRule* out);
  // The oldest "fail" rule that matches and, when it has a share, selects
  // this arrival; its use consumed.
  bool TakeFailFault(const HttpRequest& request, FaultRule* out);
  // The oldest delivery fault that matches, its use consumed.
  bool TakeDeliveryFault(const HttpRequest& request, FaultRule* out);
  // The answer as `rule` delivers it; `answer` carries the request out.
  HttpResponse DeliverBadly(const FaultRule& rule, const std::function<HttpResponse()>& answer);
  std::string CheckAuth(const HttpRequest& request) const;
  // The API's clock: the wall clock moved by the clock offset (settings),
  // as an API whose clock is off would stamp its times and Date headers.
  int64_t Now() const;
  // The wall clock itself, for the journal.
  int64_t WallNow() const;
  void Sleep(std::chrono::milliseconds d);
  // Snapshot of the store for the state file, taken with mu_ held.
  void MarkDirtyLocked();
  void FlushState();

  EmulatorOptions options_;
  mutable std::mutex mu_;
  Store store_;
  std::deque<JournalEntry> journal_;
  uint64_t journal_seq_ = 0;
  std::vector<FaultRule> faults_;
  uint64_t fault_seq_ = 0;
  int64_t request_delay_ms_ = 0;
  int64_t power_delay_ms_ = 0;
  std::atomic<int64_t> clock_offset_ms_{0};
  uint64_t state_generation_ = 0;  // bumped on every change (mu_)
  Json pending_snapshot_;          // latest unsaved snapshot (mu_)

  std::mutex save_mu_;             // serialises writers of the state file
  uint64_t saved_generation_ = 0;  // (save_mu_)

  std::mutex sleep_mu_;
  std::condition_variable sleep_cv_;
  bool stopping_ = false;  // (sleep_mu_)
};

// Writes `text` to `path` atomically: a temporary file beside it, flushed,
// then renamed over it; mode 0600.
Error WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace nv::emulator
