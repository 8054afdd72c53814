// The delivery faults: rules that change how an answer reaches the client
// (or whether it does) instead of what the API decides. "drop" closes the
// connection without an answer, "hang" holds the connection and then closes
// it, "answer" replaces the answer (an HTML page, an empty body), "oversize"
// sends a huge JSON document and "trickle" sends the real answer a few bytes
// a second. The HTTP layer (http_server.cc) does the delivery itself.
#include <cmath>

#include "emulator.h"
#include "json_util.h"

namespace nv::emulator {

namespace {

constexpr const char* kDeliveryFaults[] = {"drop", "hang", "answer", "oversize", "trickle"};

constexpr int64_t kDefaultOversize = 80LL << 20;  // above any client's cap of 64 MiB
constexpr int64_t kMaxOversize = 8LL << 30;
constexpr const char* kDefaultPage =
    "<!DOCTYPE html>\n<html><head><title>Service Unavailable</title></head>"
    "<body><h1>Please wait</h1><p>The gateway is busy.</p></body></html>\n";

}  // namespace

bool IsDeliveryFault(const std::string& action) {
  for (const char* a : kDeliveryFaults) {
    if (action == a) return true;
  }
  return false;
}

std::string ParseDeliveryFault(const Json& body, FaultRule* rule) {
  Fields f(body);
  auto when = f.String("when", Fields::kOptional);
  auto content_type = f.String("content_type", Fields::kOptional);
  auto text = f.String("body", Fields::kOptional);
  auto bytes = f.Integer("bytes", Fields::kOptional, 1, kMaxOversize);
  auto chunked = f.Bool("chunked", Fields::kOptional);
  auto rate = f.Integer("bytes_per_second", Fields::kOptional, 1, 1 << 20);
  if (!f.ok()) return f.error();
  const std::string& a = rule->action;
  // A trickle slows the API's own answer, so the request always takes effect.
  rule->when = when.value_or(a == "trickle" ? "after" : "before");
  if (rule->when != "before" && rule->when != "after")
    return "when: must be \"before\" or \"after\"";
  if (a == "trickle" && rule->when != "after")
    return "when: a trickle always comes after the request";
  if (a == "hang" && rule->delay.count() == 0) return "seconds: is required for a hang";
  rule->content_type = content_type.value_or(a == "answer" ? "text/html" : "application/json");
  rule->body = text.value_or(a == "answer" ? kDefaultPage : "");
  rule->bytes = bytes.value_or(kDefaultOversize);
  rule->chunked = chunked.value_or(false);
  rule->bytes_per_second = rate.value_or(2);
  return "";
}

void DeliveryFaultJson(const FaultRule& rule, Json* out) {
  Json& j = *out;
  j["when"] = rule.when;
  if (rule.action == "answer" || rule.action == "drop") {
    j["share"] = rule.share;
    j["seed"] = rule.seed;
  }
  if (rule.action == "hang") j["seconds"] = static_cast<double>(rule.delay.count()) / 1000.0;
  if (rule.action == "answer") {
    j["status"] = rule.status;
    j["content_type"] = rule.content_type;
    j["body"] = rule.body;
  }
  if (rule.action == "oversize") {
    j["bytes"] = rule.bytes;
    j["chunked"] = rule.chunked;
  }
  if (rule.action == "trickle") j["bytes_per_second"] = rule.bytes_per_second;
}

bool Emulator::TakeSharedFault(const HttpRequest& r, bool (*is_kind)(const std::string& action),
                               FaultRule* out) {
  std::lock_guard<std::mutex> lock(mu_);
  // Rules are kept in the order they were added: the first that matches
  // (and, with a share, selects this arrival) is the oldest.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!is_kind(it->action)) continue;
    if (!it->method.empty() && it->method != r.method) continue;
    if (r.path.rfind(it->path_prefix, 0) != 0) continue;
    if (!SharedFailSelects(&*it, r)) continue;
    *out = *it;
    UseFaultLocked(it);
    return true;
  }
  return false;
}

bool Emulator::TakeDeliveryFault(const HttpRequest& r, FaultRule* out) {
  return TakeSharedFault(r, IsDeliveryFault, out);
}

namespace {

uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// FNV-1a over the parts of a request that make it the same request.
uint64_t RequestIdentity(const HttpRequest& r) {
  uint64_t h = 0xCBF29CE484222325ULL;
  auto mix = [&h](const std::string& part) {
    for (unsigned char c : part) {
      h ^= c;
      h *= 0x100000001B3ULL;
    }
    h ^= 0xFF;  // a separator no text byte of a part can fake
    h *= 0x100000001B3ULL;
  };
  mix(r.method);
  mix(r.target.empty() ? r.path : r.target);
  mix(r.body);
  return h;
}

}  // namespace

bool SharedFailSelects(FaultRule* rule, const HttpRequest& request) {
  if (rule->share >= 1) return true;
  const uint64_t id = RequestIdentity(request);
  const int64_t n = ++rule->arrivals[id];
  // 53 random bits as a number in [0, 1).
  const double phase =
      static_cast<double>(SplitMix64(id ^ SplitMix64(rule->seed)) >> 11) * 0x1.0p-53;
  // Arrival n is refused when the running total n * share + phase passes a
  // whole number: evenly spread, `share` of them in the long run.
  return std::floor(static_cast<double>(n) * rule->share + phase) >
         std::floor(static_cast<double>(n - 1) * rule->share + phase);
}

bool Emulator::TakeFailFault(const HttpRequest& r, FaultRule* out) {
  return TakeSharedFault(
      r, [](const std::string& action) { return action == "fail"; }, out);
}

HttpResponse Emulator::DeliverBadly(const FaultRule& rule,
                                    const std::function<HttpResponse()>& answer) {
  const bool after = rule.when == "after";
  HttpResponse out;
  if (rule.action == "hang") {
    // The client hears nothing; the API finishes the request at the end of
    // the hang (or did at its start), whether or not anyone still waits.
    if (after) out = answer();
    Sleep(rule.delay);
    if (!after) out = answer();
    out.drop = true;
    return out;
  }
  if (after) out = answer();
  if (rule.action == "drop") {
    out.drop = true;
  } else if (rule.action == "answer") {
    out = HttpResponse{rule.status, rule.body};
    out.content_type = rule.content_type;
    out.typed_when_empty = true;
  } else if (rule.action == "oversize") {
    out = HttpResponse{200, ""};
    out.padding_bytes = static_cast<uint64_t>(rule.bytes);
    out.chunked = rule.chunked;
  } else if (rule.action == "trickle") {
    out.trickle_bytes_per_second = rule.bytes_per_second;
  }
  return out;
}

}  // namespace nv::emulator
