// The state document: every object, attachment, request and pending power
// change, so that a restarted emulator carries on where it stopped.
#include "json_util.h"
#include "store.h"

namespace nv::emulator {

namespace {

// Turns a Store into one JSON document and rebuilds a Store from it. ToState writes the sections;
// FromState checks format, version and counters, then hands each section to its own loader, all
// filling the same local Store. Objects load first because the attachment and power loaders look
// up what they name there. The first failure puts a message in the caller's error string and ends
// the load, so a half-filled Store is never returned.
constexpr const char* kFormat = "norvane-emulator-state";
// Compared for equality on load, so raising it makes every state file written before unreadable.
constexpr int kVersion = 1;

// The same name serves as the key under "objects" and as an attachment's "kind", for writing and
// reading alike, so renaming a collection changes the file layout.
const char* KindKey(Kind kind) { return Info(kind).collection; }

// The reverse of KindKey, but only over the attachable kinds: the collection name of any other
// kind gives nullopt.
std::optional<Kind> AttachmentKind(const std::string& name) {
  for (Kind k : AttachableKinds()) {
    if (name == KindKey(k)) return k;
  }
  return std::nullopt;
}

// Accepts only a JSON integer, so 3.0 and "3" both fail. On failure *out is left as it was, which
// lets callers preset a default.
bool GetInt(const Json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool GetStr(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool GetBool(const Json& obj, const char* key, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

// Walks the known kinds, not the document's keys, so a collection with an unknown name is passed
// over without an error.
bool LoadObjects(const Json& all, Store* store, std::string* error) {
  // The comma operator sets the message first and then returns false; the loaders below use the
  // same form.
  if (!all.is_object()) return *error = "\"objects\" must be an object", false;
  for (size_t i = 0; i < kKindCount; ++i) {
    Kind kind = static_cast<Kind>(i);
    auto it = all.find(KindKey(kind));
    if (it == all.end()) continue;
    if (!it->is_object())
      return *error = std::string("objects.") + KindKey(kind) + " must be an object", false;
    for (const auto& [uuid, entry] : it->items()) {
      std::string where = std::string("objects.") + KindKey(kind) + "." + uuid;
      Object o;
      // The order matters: entry is const, and operator[] on a const object requires the key to
      // exist, so contains() must run first.
      if (!entry.is_object() || !entry.contains("props") || !entry["props"].is_object() ||
          !GetInt(entry, "created_ms", &o.created_ms) ||
          !GetStr(entry, "request_uuid", &o.request_uuid)) {
        return *error = where + ": needs \"props\" (object), \"created_ms\" and \"request_uuid\"",
               false;
      }
      o.props = entry["props"];
      // The uuid is stored twice, as key and inside props, and both must agree: key "a1" with
      // props.object_uuid "a2", or with none, is refused.
      std::string own;
      if (!GetStr(o.props, "object_uuid", &own) || own != uuid) {
        return *error = where + ": props.object_uuid must equal the key", false;
      }
      store->of(kind)[uuid] = std::move(o);
    }
  }
  return true;
}

// Needs the objects already in the store. Appends in document order, so the list keeps the order
// ToState wrote.
bool LoadAttachments(const Json& list, Store* store, std::string* error) {
  if (!list.is_array()) return *error = "\"attachments\" must be an array", false;
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& e = list[i];
    Attachment a;
    std::string kind;
    // Every field is required, but an empty string still counts as present.
    if (!e.is_object() || !GetStr(e, "kind", &kind) || !GetStr(e, "server_uuid", &a.server_uuid) ||
        !GetStr(e, "object_uuid", &a.object_uuid) || !GetBool(e, "bootdevice", &a.bootdevice) ||
        !GetInt(e, "slot", &a.slot) || !GetStr(e, "mac", &a.mac) ||
        !GetInt(e, "created_ms", &a.created_ms)) {
      return *error = "attachments[" + std::to_string(i) + "]: incomplete entry", false;
    }
    auto k = AttachmentKind(kind);
    if (!k) return *error = "attachments[" + std::to_string(i) + "]: unknown kind " + kind, false;
    a.kind = *k;
    // Both ends must exist under their own kind: a server_uuid that is found only in another
    // collection is refused.
    if (!store->Find(Kind::kServer, a.server_uuid) || !store->Find(a.kind, a.object_uuid)) {
      return *error = "attachments[" + std::to_string(i) + "]: names an object that does not exist",
             false;
    }
    store->attachments.push_back(std::move(a));
  }
  return true;
}

// Unlike the attachment loader, this makes no lookup, so a request whose object is no longer in
// the store still loads.
bool LoadRequests(const Json& all, Store* store, std::string* error) {
  if (!all.is_object()) return *error = "\"requests\" must be an object", false;
  for (const auto& [uuid, e] : all.items()) {
    ApiRequestRecord r;
    if (!e.is_object() || !GetStr(e, "object_uuid", &r.object_uuid) ||
        !GetInt(e, "created_ms", &r.created_ms) || !GetInt(e, "done_ms", &r.done_ms) ||
        !GetBool(e, "stalled", &r.stalled)) {
      return *error = "requests." + uuid + ": incomplete entry", false;
    }
    store->requests[uuid] = r;
  }
  return true;
}

// Each key is a server's uuid, so a server has at most one pending change.
bool LoadPower(const Json& all, Store* store, std::string* error) {
  if (!all.is_object()) return *error = "\"pending_power\" must be an object", false;
  for (const auto& [uuid, e] : all.items()) {
    PendingPower p;
    if (!e.is_object() || !GetBool(e, "target", &p.target) || !GetInt(e, "at_ms", &p.at_ms) ||
        !store->Find(Kind::kServer, uuid)) {
      return *error = "pending_power." + uuid + ": incomplete entry or unknown server", false;
    }
    store->pending_power[uuid] = p;
  }
  return true;
}

}  // namespace

// Each field written here is demanded by the matching loader, so a field added or renamed must
// change in both places. A kind without objects still gets an empty collection.
Json Store::ToState() const {
  Json objs = Json::object();
  for (size_t i = 0; i < kKindCount; ++i) {
    Json m = Json::object();
    for (const auto& [uuid, o] : objects[i]) {
      // A braced list whose items are all pairs starting with a string becomes a JSON object
      // rather than an array.
      m[uuid] =
          Json{{"props", o.props}, {"created_ms", o.created_ms}, {"request_uuid", o.request_uuid}};
    }
    objs[KindKey(static_cast<Kind>(i))] = std::move(m);
  }
  Json atts = Json::array();
  for (const Attachment& a : attachments) {
    atts.push_back(Json{{"kind", KindKey(a.kind)},
                        {"server_uuid", a.server_uuid},
                        {"object_uuid", a.object_uuid},
                        {"bootdevice", a.bootdevice},
                        {"slot", a.slot},
                        {"mac", a.mac},
                        {"created_ms", a.created_ms}});
  }
  Json reqs = Json::object();
  for (const auto& [uuid, r] : requests) {
    reqs[uuid] = Json{{"object_uuid", r.object_uuid},
                      {"created_ms", r.created_ms},
                      {"done_ms", r.done_ms},
                      {"stalled", r.stalled}};
  }
  Json power = Json::object();
  for (const auto& [uuid, p] : pending_power)
    power[uuid] = Json{{"target", p.target}, {"at_ms", p.at_ms}};
  return Json{
      {"format", kFormat},
      {"version", kVersion},
      {"counters", {{"ipv4_next", ipv4_next}, {"ipv6_next", ipv6_next}, {"mac_next", mac_next}}},
      {"objects", std::move(objs)},
      {"attachments", std::move(atts)},
      {"requests", std::move(reqs)},
      {"pending_power", std::move(power)}};
}

std::optional<Store> Store::FromState(const Json& state, std::string* error) {
  std::string format;
  int64_t version = 0;
  // Format is tested before version, so an unrelated JSON file is reported as not being a state
  // document.
  if (!state.is_object() || !GetStr(state, "format", &format) || format != kFormat) {
    *error = std::string("not a state document (\"format\" must be \"") + kFormat + "\")";
    return std::nullopt;
  }
  if (!GetInt(state, "version", &version) || version != kVersion) {
    *error =
        "unsupported state version (this emulator reads version " + std::to_string(kVersion) + ")";
    return std::nullopt;
  }
  Store store;
  const Json empty_obj = Json::object();
  const Json empty_arr = Json::array();
  // Returns a reference to avoid copying whole sections, so the fallbacks must be named locals
  // that outlive its use.
  auto member = [&](const char* key, const Json& fallback) -> const Json& {
    auto it = state.find(key);
    return it == state.end() ? fallback : *it;
  };
  const Json& counters = member("counters", empty_obj);
  // A missing counter stays at 1, while a present one must be an integer of at least 1.
  // {"ipv4_next": 7} gives 7, 1 and 1; {"ipv4_next": 0} is refused.
  int64_t v4 = 1, v6 = 1, mac = 1;
  if (!counters.is_object() ||
      (counters.contains("ipv4_next") && !GetInt(counters, "ipv4_next", &v4)) ||
      (counters.contains("ipv6_next") && !GetInt(counters, "ipv6_next", &v6)) ||
      (counters.contains("mac_next") && !GetInt(counters, "mac_next", &mac)) || v4 < 1 || v6 < 1 ||
      mac < 1) {
    *error = "\"counters\" must hold positive integers";
    return std::nullopt;
  }
  store.ipv4_next = static_cast<uint64_t>(v4);
  store.ipv6_next = static_cast<uint64_t>(v6);
  store.mac_next = static_cast<uint64_t>(mac);
  // || stops at the first loader that fails, so its message is the one kept. A missing section
  // loads as empty.
  if (!LoadObjects(member("objects", empty_obj), &store, error) ||
      !LoadAttachments(member("attachments", empty_arr), &store, error) ||
      !LoadRequests(member("requests", empty_obj), &store, error) ||
      !LoadPower(member("pending_power", empty_obj), &store, error)) {
    return std::nullopt;
  }
  return store;
}

}  // namespace nv::emulator
