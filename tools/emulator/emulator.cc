/*
 * Carries each request through the emulator: control paths branch off at once, while API requests
 * are authenticated, journaled, perhaps delayed, then refused, badly delivered or answered from
 * the store. Three mutexes divide the shared state: mu_ guards the store, journal, rules and
 * delays, save_mu_ the writing of the state file, and sleep_mu_ the stop flag. A change calls
 * MarkDirtyLocked() under mu_, and FlushState() writes the snapshot after mu_ is released. Where
 * save_mu_ and mu_ are both needed, save_mu_ comes first.
 */
#include "emulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api.h"
#include "json_util.h"

namespace nv::emulator {

namespace {

constexpr size_t kMaxJournal = 10000;
constexpr size_t kMaxJournalBody = 64 * 1024;

// The slash in the prefix matters: "/_emulatorx" is an API path, not a control path.
bool IsControlPath(const std::string& path) {
  return path == "/_emulator" || path.rfind("/_emulator/", 0) == 0;
}

// A create is a POST on a collection: "/objects/<kind>".
bool IsCreate(const HttpRequest& r) {
  if (r.method != "POST" || r.path.rfind("/objects/", 0) != 0) return false;
  // No further slash may follow the kind, so "/objects/<kind>/<id>" and anything deeper is not a
  // create.
  return r.path.find('/', std::strlen("/objects/")) == std::string::npos;
}

// Requires something before the suffix, so a path of just "/shutdown" does not count.
bool IsShutdown(const HttpRequest& r) {
  const std::string suffix = "/shutdown";
  return r.method == "PATCH" && r.path.size() > suffix.size() &&
         r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
  // Working copies, since the settings endpoint changes them while options_ keeps the starting
  // values for ResetLocked().
  request_delay_ms_ = options_.request_delay.count();
  power_delay_ms_ = options_.power_delay.count();
  store_.Seed(Now());
}

Emulator::~Emulator() { Shutdown(); }

int64_t Emulator::Now() const { return WallNow() + clock_offset_ms_.load(); }

int64_t Emulator::WallNow() const {
  if (options_.hooks.now_ms) return options_.hooks.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Emulator::Sleep(std::chrono::milliseconds d) {
  // A hook replaces the wait entirely, so Shutdown() cannot cut it short.
  if (options_.hooks.sleep) {
    options_.hooks.sleep(d);
    return;
  }
  std::unique_lock<std::mutex> lock(sleep_mu_);
  // The predicate is tested before waiting as well as on each wake-up, so a sleep begun after
  // Shutdown() returns at once and a spurious wake-up does not shorten it.
  sleep_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void Emulator::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(sleep_mu_);
    // Set under sleep_mu_ so that a sleeper cannot test the flag, miss the notification and then
    // wait out its full time.
    stopping_ = true;
  }
  sleep_cv_.notify_all();
}

std::string Emulator::CheckAuth(const HttpRequest& r) const {
  // One absent header is enough for "missing", whatever the other holds.
  if (!r.user_id || !r.token) return "missing";
  // Both are compared whole, whatever the first one says, so the answer's
  // timing does not tell which header was wrong.
  bool user_ok = SecretEquals(*r.user_id, options_.user_uuid);
  bool token_ok = SecretEquals(*r.token, options_.token);
  return user_ok && token_ok ? "ok" : "wrong";
}

std::vector<FaultRule>::iterator Emulator::FindFaultLocked(const std::string& action,
                                                           const HttpRequest& r) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->action != action) continue;
    if (!it->method.empty() && it->method != r.method) continue;
    // An empty prefix matches every path. The comparison is by characters, not segments, so
    // "/objects/a" also matches "/objects/ab".
    if (r.path.rfind(it->path_prefix, 0) != 0) continue;
    return it;
  }
  return faults_.end();
}

void Emulator::UseFaultLocked(std::vector<FaultRule>::iterator it) {
  // A count of 2 drops to 1 and then to 0, which erases the rule; one stored as 0 is never
  // decremented and stays. The erase invalidates iterators into faults_, so copy the rule first if
  // it is still needed.
  if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
}

bool Emulator::Pause(std::chrono::milliseconds d) {
  {
    // Asked before sleeping too, so that a stopping emulator does not enter the sleep, even when a
    // hook does the waiting.
    std::lock_guard<std::mutex> lock(sleep_mu_);
    if (stopping_) return false;
  }
  Sleep(d);
  std::lock_guard<std::mutex> lock(sleep_mu_);
  return !stopping_;
}

bool Emulator::TakeFault(const std::string& action, const HttpRequest& r, FaultRule* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = FindFaultLocked(action, r);
  if (it == faults_.end()) return false;
  *out = *it;
  UseFaultLocked(it);
  return true;
}

HttpResponse Emulator::Handle(const HttpRequest& r) {
  // Control requests return here, so they are never journaled, delayed or subject to fault rules.
  if (IsControlPath(r.path)) return HandleControl(r);
  const std::string auth = CheckAuth(r);
  uint64_t seq = 0;
  {
    // The entry is made before any delay or fault, so a request that is later refused or dropped
    // is still on record.
    std::lock_guard<std::mutex> lock(mu_);
    JournalEntry e;
    e.seq = seq = ++journal_seq_;
    e.time_ms = WallNow();
    e.time = FormatTime(e.time_ms);
    e.method = r.method;
    e.path = r.target.empty() ? r.path : r.target;
    // Masked before the cut below, since cutting first could leave a body too broken for its
    // password to be recognised.
    e.body = MaskPasswords(r.body);
    if (e.body.size() > kMaxJournalBody) {
      // With the 65536-byte limit, a body of 70000 bytes keeps 65536 and ends in "...[4464 more
      // bytes]".
      size_t dropped = e.body.size() - kMaxJournalBody;
      e.body.resize(kMaxJournalBody);
      e.body += "...[" + std::to_string(dropped) + " more bytes]";
    }
    e.auth = auth;
    journal_.push_back(std::move(e));
    if (journal_.size() > kMaxJournal) journal_.pop_front();
  }
  FaultRule rule;
  if (TakeFault("delay", r, &rule)) Sleep(rule.delay);  // never with mu_ held
  HttpResponse out;
  FaultRule delivery;
  // A fail rule goes first and never reaches the API. When it takes the request, no delivery rule
  // is looked for, so none loses a use.
  if (TakeFailFault(r, &rule)) {
    out = ErrorResponse(rule.status, rule.message);
    out.retry_after = rule.retry_after;
  } else if (TakeDeliveryFault(r, &delivery)) {
    // The API call is passed as a function so that DeliverBadly() can decide when, or whether, it
    // runs.
    out = DeliverBadly(delivery, [&] { return Answer(r, auth); });
  } else {
    out = Answer(r, auth);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Looked up again by number because mu_ was released meanwhile: other requests may have
    // shifted the deque, or a reset emptied it, in which case no status is recorded. The newest
    // entries come first as the likeliest match.
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
      if (it->seq == seq) {
        it->status = out.drop ? 0 : out.status;
        break;
      }
    }
  }
  // Every answer of the API itself carries its clock, as real servers do.
  if (!out.drop) out.date = FormatHttpDate(Now());
  // Comes before the return, so a change is written, or its failure reported on stderr, before the
  // caller gets the answer.
  FlushState();
  return out;
}

HttpResponse Emulator::Answer(const HttpRequest& r, const std::string& auth) {
  if (auth == "missing") {
    return ErrorResponse(
        401, "authentication required: send the X-Auth-UserId and X-Auth-Token headers");
  }
  if (auth != "ok")
    return ErrorResponse(403,
                         "the X-Auth-UserId and X-Auth-Token headers do not match an API user");
  // Held to the end of the function, because the two iterators below stay valid only while nobody
  // else can change faults_.
  std::lock_guard<std::mutex> lock(mu_);
  // A stall or ignore rule is used up only by a create or shutdown that the
  // API accepts, so a refused request does not waste it.
  auto stall = IsCreate(r) ? FindFaultLocked("stall", r) : faults_.end();
  auto ignore = IsShutdown(r) ? FindFaultLocked("ignore_shutdown", r) : faults_.end();
  ApiContext ctx;
  ctx.stall_create = stall != faults_.end();
  ctx.ignore_shutdown = ignore != faults_.end();
  ctx.now_ms = Now();
  ctx.request_delay_ms = request_delay_ms_;
  ctx.power_delay_ms = power_delay_ms_;
  bool mutated = false;
  HttpResponse out = HandleApi(store_, r, ctx, &mutated);
  // Follows what the API reports as changed rather than the status of its answer.
  if (mutated) MarkDirtyLocked();
  if (out.status < 300) {
    // A request is a create or a shutdown, never both, so at most one
    // iterator is used and the other is never invalidated by it.
    if (ctx.stall_create) UseFaultLocked(stall);
    if (ctx.ignore_shutdown) UseFaultLocked(ignore);
  }
  return out;
}

void Emulator::ResetLocked() {
  // The offset is cleared before seeding because Seed() is given Now(), which would otherwise
  // still include the old offset.
  clock_offset_ms_.store(0);
  store_.Seed(Now());
  journal_.clear();
  faults_.clear();
  request_delay_ms_ = options_.request_delay.count();
  power_delay_ms_ = options_.power_delay.count();
  MarkDirtyLocked();
}

void Emulator::MarkDirtyLocked() {
  if (options_.state_file.empty()) return;
  // The generation tells FlushState() that something is unsaved. The snapshot replaces any earlier
  // unwritten one, so several changes may share one write.
  ++state_generation_;
  pending_snapshot_ = store_.ToState();
}

void Emulator::FlushState() {
  if (options_.state_file.empty()) return;
  // Callers must not hold mu_. Holding save_mu_ across the whole write keeps an older snapshot
  // from landing over a newer one.
  std::lock_guard<std::mutex> save(save_mu_);
  Json snapshot;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // If two changes reach generation 7 before either is flushed, the first caller writes 7 and
    // the second finds nothing left to do.
    if (state_generation_ == saved_generation_) return;
    // A copy, so that mu_ is free and requests go on while the file is written.
    snapshot = pending_snapshot_;
    generation = state_generation_;
  }
  Error e = WriteFileAtomically(options_.state_file, DumpJson(snapshot, 1) + "\n");
  if (!e.ok()) {
    std::fprintf(stderr, "norvane-emulator: %s\n", e.message().c_str());
    return;
  }
  // Not reached after a failure, so the next FlushState() tries again even without a new change.
  saved_generation_ = generation;
}

Error Emulator::SaveStateFile() {
  if (options_.state_file.empty()) return Error();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes a fresh snapshot even when nothing changed, so this call always writes, and unlike
    // FlushState() it returns the error.
    MarkDirtyLocked();
  }
  std::lock_guard<std::mutex> save(save_mu_);
  Json snapshot;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    snapshot = pending_snapshot_;
    generation = state_generation_;
  }
  Error e = WriteFileAtomically(options_.state_file, DumpJson(snapshot, 1) + "\n");
  if (e.ok()) saved_generation_ = generation;
  return e;
}

Error Emulator::LoadStateFile() {
  if (options_.state_file.empty()) return Error();
  std::error_code ec;
  // A first start: the file is written on the first change.
  if (!std::filesystem::exists(options_.state_file, ec) && !ec) return Error();
  std::ifstream in(options_.state_file, std::ios::binary);
  if (!in) return Error::Failure("cannot read state file " + options_.state_file);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<Json> doc = ParseJson(text.str());
  if (!doc) return Error::Failure("state file " + options_.state_file + " is not valid JSON");
  std::string error;
  std::optional<Store> loaded = Store::FromState(*doc, &error);
  if (!loaded) return Error::Failure("state file " + options_.state_file + ": " + error);
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the seeded store without marking it dirty, as the file already holds this state.
  store_ = std::move(*loaded);
  return Error();
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
  // In the same directory as the target, because rename() works only within one file system; the
  // process id keeps two processes from sharing a temporary file.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::Failure("cannot write " + tmp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // write() may be interrupted or take only part of the text, so the loop resumes from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close() and unlink() may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error::Failure("cannot write " + tmp + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name
  // pointing at an incomplete file.
  int synced = ::fsync(fd);
  int sync_err = errno;
  int closed = ::close(fd);
  if (synced != 0 || closed != 0) {
    // When both calls failed, the fsync error is reported, as it came first.
    int err = synced != 0 ? sync_err : errno;
    ::unlink(tmp.c_str());
    return Error::Failure("cannot write " + tmp + ": " + std::strerror(err));
  }
  // Replaces the target in one step, so a reader sees either the old file or the new one, never a
  // part.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error::Failure("cannot replace " + path + ": " + std::strerror(err));
  }
  return Error();
}

}  // namespace nv::emulator
