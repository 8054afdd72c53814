// The control endpoints under "/_emulator/": reset, journal, faults,
// settings, the whole state, and changes to objects made "outside the host".
// The provider never calls them; they need no authentication but answer only
// peers on the loopback interface.
#include <cmath>
#include <limits>

#include "emulator.h"
#include "json_util.h"

namespace nv::emulator {

namespace {

bool IsLoopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

// Splits on "/" after the leading one: "/_emulator/faults/3" gives {"_emulator", "faults", "3"}. A
// trailing slash yields an empty last segment, so "/_emulator/faults/" has three segments, not
// two, and the size checks of the callers tell them apart.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;  // out[0] == "_emulator"
}

// Fills *error only when it returns nullopt, so callers return their response object at once in
// that case. Arrays, strings and numbers are refused along with broken JSON, so callers can look
// up members without checking again.
std::optional<Json> ObjectBody(const HttpRequest& r, HttpResponse* error) {
  std::optional<Json> body = ParseJson(r.body);
  if (!body || !body->is_object()) {
    *error = ErrorResponse(400, "request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// Seconds as a number in [0, max]; nullopt with *error set otherwise.
std::optional<std::chrono::milliseconds> Seconds(const Json& body, const char* key, double max,
                                                 std::string* error) {
  auto it = body.find(key);
  // An absent key also gives nullopt but leaves *error untouched, so callers must look at *error
  // to tell "not given" from "bad".
  if (it == body.end()) return std::nullopt;
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0 ||
      it->get<double>() > max) {
    *error = std::string(key) + ": must be a number of seconds between 0 and " +
             std::to_string(static_cast<int>(max));
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: 0.25 becomes 250, and 0.0004 becomes 0.
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(it->get<double>() * 1000)));
}

// The JSON shown for a rule, both when it is added and when it is listed. "count" is what remains,
// not what was asked for: a rule added with 3 shows 2 after one use, and 0 stands for no limit.
Json FaultJson(const FaultRule& f) {
  Json j{{"id", f.id},
         {"action", f.action},
         {"method", f.method},
         {"path", f.path_prefix},
         {"count", f.remaining}};
  if (f.action == "fail") {
    j["status"] = f.status;
    j["message"] = f.message;
    j["share"] = f.share;
    j["seed"] = f.seed;
    // Left out when empty, since the rule then sends no such header.
    if (!f.retry_after.empty()) j["retry_after"] = f.retry_after;
  }
  if (f.action == "delay") j["seconds"] = static_cast<double>(f.delay.count()) / 1000.0;
  if (IsDeliveryFault(f.action)) DeliveryFaultJson(f, &j);
  return j;
}

}  // namespace

HttpResponse Emulator::HandleControl(const HttpRequest& r) {
  // Checked before the path is even split, so a remote peer gets the same 403 for every control
  // path, known or not.
  if (!IsLoopback(r.remote_addr))
    return ErrorResponse(403, "the control endpoints answer loopback peers only");
  std::vector<std::string> segs = Segments(r.path);
  // Empty for a bare "/_emulator", which then matches no branch and ends in the 404 below.
  const std::string what = segs.size() > 1 ? segs[1] : "";
  const std::string& m = r.method;
  if (what == "health" && segs.size() == 2 && m == "GET")
    return JsonResponse(200, Json{{"status", "ok"}});
  if (what == "reset" && segs.size() == 2 && m == "POST") {
    {
      // The inner block drops mu_ before FlushState(), which takes save_mu_ and then mu_ itself;
      // calling it with mu_ held would lock the same mutex twice.
      std::lock_guard<std::mutex> lock(mu_);
      ResetLocked();
    }
    FlushState();
    return NoContent();
  }
  if (what == "journal" && segs.size() == 2) {
    std::lock_guard<std::mutex> lock(mu_);
    if (m == "DELETE") {
      // Only the entries go; journal_seq_ runs on, so numbers are not reused and a request still
      // being answered cannot be mistaken for a later one.
      journal_.clear();
      return NoContent();
    }
    if (m != "GET") return ErrorResponse(405, "use GET or DELETE on /_emulator/journal");
    // Built under the lock, so the list is one consistent moment. An entry shows status 0 while
    // its request is still being answered, because Handle() fills the status in at the end.
    Json list = Json::array();
    for (const JournalEntry& e : journal_) {
      list.push_back(Json{{"seq", e.seq},
                          {"time", e.time},
                          {"time_ms", e.time_ms},
                          {"method", e.method},
                          {"path", e.path},
                          {"body", e.body},
                          {"auth", e.auth},
                          {"status", e.status}});
    }
    return JsonResponse(200, Json{{"entries", std::move(list)}});
  }
  if (what == "faults") return ControlFaults(r);
  if (what == "settings" && segs.size() == 2) return ControlSettings(r);
  if (what == "state" && segs.size() == 2) return ControlState(r);
  if (what == "objects") return ControlObjects(r, segs);
  if (what == "requests") return ControlRequests(r, segs);
  return ErrorResponse(404, "no such control endpoint: " + r.method + " " + r.path);
}

HttpResponse Emulator::ControlFaults(const HttpRequest& r) {
  std::vector<std::string> segs = Segments(r.path);
  if (segs.size() == 3 && r.method == "DELETE") {
    std::lock_guard<std::mutex> lock(mu_);
    size_t before = faults_.size();
    // Ids are compared as text, so a segment such as "abc" or "03" needs no parsing and simply
    // matches nothing. The size before and after tells whether a rule went.
    std::erase_if(faults_, [&](const FaultRule& f) { return std::to_string(f.id) == segs[2]; });
    return before == faults_.size() ? ErrorResponse(404, "fault " + segs[2] + " not found")
                                    : NoContent();
  }
  if (segs.size() != 2) return ErrorResponse(404, "no such control endpoint: " + r.path);
  if (r.method == "GET" || r.method == "DELETE") {
    std::lock_guard<std::mutex> lock(mu_);
    // Without an id, DELETE removes every rule and succeeds even when there are none.
    if (r.method == "DELETE") {
      faults_.clear();
      return NoContent();
    }
    Json list = Json::array();
    for (const FaultRule& f : faults_) list.push_back(FaultJson(f));
    return JsonResponse(200, Json{{"faults", std::move(list)}});
  }
  if (r.method != "POST") return ErrorResponse(405, "use GET, POST or DELETE on /_emulator/faults");
  // Everything from here to the final lock works on local values, so a bad rule is refused without
  // touching faults_ or using up an id.
  HttpResponse err;
  auto body = ObjectBody(r, &err);
  if (!body) return err;
  Fields f(*body);
  FaultRule rule;
  auto action = f.String("action", Fields::kRequired);
  auto method = f.String("method", Fields::kOptional);
  auto path = f.String("path", Fields::kOptional);
  auto count = f.Integer("count", Fields::kOptional, 0, 1000000);
  // The f.ok() test comes first because *action may be read only once the required field was
  // found.
  const bool delivery = f.ok() && IsDeliveryFault(*action);
  // A replaced answer may claim success; a failure is an error status.
  auto status = f.Integer("status", Fields::kOptional, delivery ? 100 : 300, 599);
  auto message = f.String("message", Fields::kOptional);
  auto seed = f.Integer("seed", Fields::kOptional, 0, std::numeric_limits<int64_t>::max());
  // Fields keeps the failure for the check below, so an unknown action is reported only when no
  // field before it was already wrong.
  if (f.ok() && *action != "fail" && *action != "delay" && *action != "stall" &&
      *action != "ignore_shutdown" && !delivery) {
    f.Fail(
        "action: must be one of fail, delay, stall, ignore_shutdown, drop, hang, answer, oversize, "
        "trickle");
  }
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::string error;
  auto seconds = Seconds(*body, "seconds", 300, &error);
  if (!error.empty()) return ErrorResponse(400, error);
  // The other actions may omit it and get a delay of zero further down.
  if (*action == "delay" && !seconds) return ErrorResponse(400, "seconds: is required for a delay");
  double share = 1;
  if (auto it = body->find("share"); it != body->end()) {
    // Zero is refused because such a rule would never select a request; 1, the default, selects
    // every one.
    if (!it->is_number() || !(it->get<double>() > 0 && it->get<double>() <= 1))
      return ErrorResponse(400, "share: must be a number above 0 and at most 1");
    share = it->get<double>();
  }
  std::string retry_after;
  if (auto it = body->find("retry_after"); it != body->end()) {
    // Only a non-negative whole number takes this branch: -5 and 1.5 are neither unsigned nor
    // strings and end in the 400.
    if (it->is_number_unsigned()) {
      retry_after = std::to_string(it->get<uint64_t>());
    } else if (it->is_string() && !it->get<std::string>().empty() &&
               it->get<std::string>().find_first_of("\r\n") == std::string::npos) {
      retry_after = it->get<std::string>();
    } else {
      return ErrorResponse(400, "retry_after: must be whole seconds or an HTTP date");
    }
  }
  // A busy gateway refuses a share of the requests, before or after the
  // API acted on them: fail, and the answers it replaces or drops.
  const bool shared = *action == "fail" || *action == "answer" || *action == "drop";
  // An explicit share of 1 passes for any action because it equals the default, but a seed is
  // refused whenever it is present, even 0.
  if (!shared && (share != 1 || seed))
    return ErrorResponse(400, "share and seed: only a fail, answer or drop rule takes them");
  if (*action != "fail" && !retry_after.empty())
    return ErrorResponse(400, "retry_after: only a fail rule takes it");
  rule.action = *action;
  // "*" and an absent method both become "", the form FindFaultLocked() treats as matching every
  // method.
  rule.method = method && *method != "*" ? *method : "";
  rule.path_prefix = path.value_or("");
  // An absent count means one use, while an explicit 0 keeps the rule until it is removed.
  rule.remaining = count.value_or(1);
  // A delivery fault defaults to a success status, the others to 500, in line with the lower
  // bounds used when the field was read.
  rule.status = static_cast<int>(status.value_or(delivery ? 200 : 500));
  rule.message = message.value_or("injected fault");
  rule.delay = seconds.value_or(std::chrono::milliseconds(0));
  rule.share = share;
  rule.seed = static_cast<uint64_t>(seed.value_or(0));
  rule.retry_after = retry_after;
  if (delivery) {
    // Runs after the common members are set and before the lock, so a rule with bad delivery
    // members is never stored.
    if (std::string why = ParseDeliveryFault(*body, &rule); !why.empty())
      return ErrorResponse(400, why);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Ids start at 1 and are not restarted by a reset. Appending keeps faults_ in order of age,
  // which the search for the oldest matching rule relies on.
  rule.id = ++fault_seq_;
  faults_.push_back(rule);
  return JsonResponse(201, FaultJson(rule));
}

HttpResponse Emulator::ControlSettings(const HttpRequest& r) {
  if (r.method == "PATCH") {
    HttpResponse err;
    auto body = ObjectBody(r, &err);
    if (!body) return err;
    std::string error;
    // All values are checked before any is stored, so a request with one good and one bad setting
    // changes nothing.
    auto request_delay = Seconds(*body, "request_delay", 3600, &error);
    // Skipped once the first value failed, so that its message is the one reported.
    auto power_delay = error.empty() ? Seconds(*body, "power_delay", 3600, &error) : std::nullopt;
    if (!error.empty()) return ErrorResponse(400, error);
    // The API's clock ahead (> 0) or behind (< 0) this machine's, by up to
    // ten years.
    std::optional<int64_t> offset_ms;
    if (auto it = body->find("clock_offset"); it != body->end()) {
      // 10 * 366 * 86400 = 316224000 seconds, counting every year as a leap year so that ten real
      // years always fit.
      constexpr double kMax = 10.0 * 366 * 86400;
      if (!it->is_number() || !std::isfinite(it->get<double>()) ||
          std::fabs(it->get<double>()) > kMax)
        return ErrorResponse(
            400, "clock_offset: must be a number of seconds, at most ten years either way");
      offset_ms = std::llround(it->get<double>() * 1000);
    }
    // This lock ends with the PATCH branch, which lets the one below be taken again for the
    // answer.
    std::lock_guard<std::mutex> lock(mu_);
    // Only the settings present in the body change; the others keep their values.
    if (request_delay) request_delay_ms_ = request_delay->count();
    if (power_delay) power_delay_ms_ = power_delay->count();
    // An atomic store, because Now() reads the offset without requiring mu_.
    if (offset_ms) clock_offset_ms_.store(*offset_ms);
  } else if (r.method != "GET") {
    return ErrorResponse(405, "use GET or PATCH on /_emulator/settings");
  }
  // GET and a successful PATCH both end here and answer with all the settings in seconds, so 1500
  // ms is shown as 1.5.
  std::lock_guard<std::mutex> lock(mu_);
  return JsonResponse(
      200, Json{{"request_delay", static_cast<double>(request_delay_ms_) / 1000.0},
                {"power_delay", static_cast<double>(power_delay_ms_) / 1000.0},
                {"clock_offset", static_cast<double>(clock_offset_ms_.load()) / 1000.0}});
}

HttpResponse Emulator::ControlState(const HttpRequest& r) {
  if (r.method == "GET") {
    std::lock_guard<std::mutex> lock(mu_);
    return JsonResponse(200, store_.ToState());
  }
  if (r.method != "PUT") return ErrorResponse(405, "use GET or PUT on /_emulator/state");
  std::optional<Json> doc = ParseJson(r.body);
  if (!doc) return ErrorResponse(400, "request body is not valid JSON");
  std::string error;
  // The new store is built apart from the live one, so a document that FromState() refuses leaves
  // the current state as it was.
  std::optional<Store> loaded = Store::FromState(*doc, &error);
  if (!loaded) return ErrorResponse(400, error);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The replacement is whole, not a merge. The journal, the fault rules and the settings stay as
    // they are.
    store_ = std::move(*loaded);
    MarkDirtyLocked();
  }
  FlushState();
  return NoContent();
}

HttpResponse Emulator::ControlObjects(const HttpRequest& r, const std::vector<std::string>& segs) {
  // Three segments address a collection and four an object in it; an unknown or missing collection
  // gives nullopt and the 404 below.
  std::optional<Kind> kind = segs.size() >= 3 ? KindFromCollection(segs[2]) : std::nullopt;
  if (!kind || segs.size() > 4) return ErrorResponse(404, "no such control endpoint: " + r.path);
  HttpResponse out;
  {
    // Held from the look-up to MarkDirtyLocked(), so no API request can run between the check and
    // the change, and the pointer from Find() is used only while the store is locked.
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now = Now();
    // Brings the store up to the present before the look-up, so the change applies to its state as
    // of `now`.
    store_.Advance(now);
    if (segs.size() == 3) {
      if (r.method != "POST") return ErrorResponse(405, "use POST to add an object");
      // `out` doubles as the error slot here; a success overwrites it further down.
      auto body = ObjectBody(r, &out);
      if (!body) return out;
      if (body->contains("object_uuid") && !(*body)["object_uuid"].is_string()) {
        return ErrorResponse(400, "object_uuid: must be a string");
      }
      std::string uuid = PropString(*body, "object_uuid");
      // An absent and an empty object_uuid both ask for a generated one.
      if (uuid.empty()) uuid = store_.NewUuid();
      if (store_.Find(*kind, uuid))
        return ErrorResponse(409, std::string(Info(*kind).noun) + " " + uuid + " exists");
      Json props = Json{{"object_uuid", uuid}};
      // "relations" is dropped without an error here, while a PATCH that names it is refused.
      for (auto& [k, v] : body->items()) {
        if (k != "relations") props[k] = v;
      }
      // Set again because the loop may have copied an empty object_uuid from the body over the
      // generated one.
      props["object_uuid"] = uuid;
      store_.of(*kind)[uuid] = Object{std::move(props), now, ""};
      out = JsonResponse(201, Json{{"object_uuid", uuid}});
    } else {
      Object* o = store_.Find(*kind, segs[3]);
      if (!o)
        return ErrorResponse(404, std::string(Info(*kind).noun) + " " + segs[3] + " not found");
      if (r.method == "DELETE") {
        store_.Erase(*kind, segs[3]);
      } else if (r.method == "PATCH") {
        auto body = ObjectBody(r, &out);
        if (!body) return out;
        // Tested before the loop, so a refused PATCH has changed no property.
        if (body->contains("object_uuid") || body->contains("relations")) {
          return ErrorResponse(400, "object_uuid and relations cannot be changed this way");
        }
        for (auto& [k, v] : body->items()) {
          // A null removes the property. Any other value replaces the old one whole, nested
          // objects included, with no deeper merge.
          if (v.is_null()) {
            o->props.erase(k);
          } else {
            o->props[k] = v;
          }
        }
      } else {
        return ErrorResponse(405, "use PATCH or DELETE on an object");
      }
      out = NoContent();
    }
    // Reached only by a successful change, since every refusal above returns first.
    MarkDirtyLocked();
  }
  FlushState();
  return out;
}

// Settles or holds an asynchronous request by hand: "pending" marks it stalled, and "done" lifts
// the stall and makes it due at once.
HttpResponse Emulator::ControlRequests(const HttpRequest& r, const std::vector<std::string>& segs) {
  if (segs.size() != 3) return ErrorResponse(404, "no such control endpoint: " + r.path);
  if (r.method != "PATCH") return ErrorResponse(405, "use PATCH on a request");
  HttpResponse err;
  auto body = ObjectBody(r, &err);
  if (!body) return err;
  Fields f(*body);
  auto status = f.String("status", Fields::kRequired);
  if (f.ok() && *status != "done" && *status != "pending")
    f.Fail("status: must be \"done\" or \"pending\"");
  if (!f.ok()) return ErrorResponse(400, f.error());
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = store_.requests.find(segs[2]);
    if (it == store_.requests.end()) return ErrorResponse(404, "request " + segs[2] + " not found");
    it->second.stalled = *status == "pending";
    // Moves the finish time earlier but never later: with the clock at 3000, a done_ms of 5000
    // becomes 3000, and one of 2000 stays.
    if (!it->second.stalled) it->second.done_ms = std::min(it->second.done_ms, Now());
    MarkDirtyLocked();
  }
  FlushState();
  return NoContent();
}

}  // namespace nv::emulator
