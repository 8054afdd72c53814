// Dispatch of "/objects/..." and "/requests/...", the helpers every kind
// shares, and the kinds other than servers.
#include <array>
#include <cstdio>

#include "api_internal.h"

namespace nv::emulator {

namespace api {

// The 404 for a UUID given in the path. A UUID given in a body that names nothing is answered with
// 400 by the handler that read the body.
HttpResponse NotFound(Kind kind, const std::string& uuid) {
  return ErrorResponse(404, std::string(Info(kind).noun) + " " + uuid + " not found");
}

// The handlers return this after their method tests fail, and nothing has been changed by then.
// Lookups come first in the dispatch, so a wrong method on an unknown object gives 404, not 405.
HttpResponse MethodNotAllowed(const Call& call) {
  return ErrorResponse(405,
                       "method " + call.request.method + " is not allowed on " + call.request.path);
}

// Parses the body on each call. Callers test the returned optional and return *error when it is
// empty. *error is written only on failure, so it must not be read after a success.
std::optional<Json> BodyObject(const Call& call, HttpResponse* error) {
  std::optional<Json> body = ParseJson(call.request.body);
  if (!body) {
    *error = ErrorResponse(400, "request body is not valid JSON");
    return std::nullopt;
  }
  // Valid JSON such as [] or 3 passes the parser but has no members for Fields to read, so it is
  // refused here, naming the kind of value that came.
  if (!body->is_object()) {
    *error = ErrorResponse(
        400, std::string("request body must be a JSON object, not ") + KindName(*body));
    return std::nullopt;
  }
  return body;
}

// Returns false with the reason left in `fields`, so callers answer 400 with fields.error(). On
// failure `props` is untouched. The caller has to put the name, IATA and country members into
// `props` beforehand, as empty strings, for them to be filled.
bool ApplyLocation(const Store& store, Fields& fields, const std::string& location_uuid,
                   Json& props) {
  const Object* loc = store.Find(Kind::kLocation, location_uuid);
  if (!loc) {
    fields.Fail(fields.Name("location_uuid") + ": location " + location_uuid + " does not exist");
    return false;
  }
  // Set unconditionally, unlike the three copies below, which skip a member the record lacks.
  props["location_uuid"] = location_uuid;
  // The contains() test keeps a record from gaining location members that its kind doesn't list.
  auto copy = [&](const char* to, const char* from) {
    if (props.contains(to)) props[to] = PropString(loc->props, from);
  };
  copy("location_name", "name");
  copy("location_iata", "iata");
  copy("location_country", "country");
  return true;
}

// The request's times are fixed here: with now_ms 1000 and request_delay_ms 500 it is stored with
// done_ms 1500. The stalled flag is also taken from the context at this moment, so a later change
// of the context does not reach requests already stored.
std::string NewRequest(Call& call, const std::string& object_uuid) {
  std::string uuid = call.store.NewUuid();
  ApiRequestRecord r;
  r.object_uuid = object_uuid;
  r.created_ms = call.context.now_ms;
  r.done_ms = call.context.now_ms + call.context.request_delay_ms;
  r.stalled = call.context.stall_create;
  call.store.requests[uuid] = r;
  return uuid;
}

// Renders each stored object of the kind at the call's time, keyed by UUID. With no objects the
// answer is still 200, holding an empty object under the collection's name, because `list` starts
// as an object and not as null.
HttpResponse List(const Call& call, Kind kind) {
  Json list = Json::object();
  for (const auto& [uuid, o] : call.store.of(kind))
    list[uuid] = call.store.Render(kind, o, call.context.now_ms);
  return JsonResponse(200, Json{{Info(kind).collection, std::move(list)}});
}

// Answers with the same rendering as List for a single object. The caller has already found the
// object, so there is no 404 case here.
HttpResponse One(const Call& call, Kind kind, const Object& object) {
  return JsonResponse(
      200, Json{{Info(kind).single, call.store.Render(kind, object, call.context.now_ms)}});
}

// Joins the servers' UUIDs with ", ". An empty result means nothing is attached, and
// RefuseIfAttached and UpdateIp rely on that as their test.
std::string AttachedServers(const Store& store, Kind kind, const std::string& uuid) {
  std::string out;
  for (const Attachment* a : store.AttachmentsOf(kind, uuid)) {
    if (!out.empty()) out += ", ";
    out += a->server_uuid;
  }
  return out;
}

namespace {

// Every change moves the record's change time.
void Touch(const Call& call, Object& o) {
  // The update handlers in this file call this after their checks, so a refused change leaves the
  // old change time in place.
  o.props["change_time"] = FormatTime(call.context.now_ms);
}

// The common end of the creates for storages, networks, addresses and SSH keys: it stores the
// record, opens its request and answers 202. `props` must already hold object_uuid as a string.
// Whatever `extra` holds is added to the answer only, not to the record.
HttpResponse Created(Call& call, Kind kind, Json props, Json extra = Json::object()) {
  // Read before `props` is moved into the object below; afterwards the UUID could no longer be
  // taken from it.
  std::string uuid = props["object_uuid"].get<std::string>();
  Object o;
  o.props = std::move(props);
  o.created_ms = call.context.now_ms;
  o.request_uuid = NewRequest(call, uuid);
  // Built before `o` is moved into the store, since it needs o.request_uuid.
  Json answer{{"object_uuid", uuid}, {"request_uuid", o.request_uuid}};
  for (auto& [k, v] : extra.items()) answer[k] = v;
  call.store.of(kind)[uuid] = std::move(o);
  // Set on the success paths only, so that HandleApi reports a change just when a handler made
  // one.
  call.mutated = true;
  return JsonResponse(202, answer);
}

// Refuses the delete of an object that servers still use.
std::optional<HttpResponse> RefuseIfAttached(const Call& call, Kind kind, const std::string& uuid) {
  // One lookup serves both purposes: an empty string means the delete may go on, otherwise the
  // text goes into the message.
  std::string servers = AttachedServers(call.store, kind, uuid);
  if (servers.empty()) return std::nullopt;
  return ErrorResponse(424, std::string(Info(kind).noun) + " " + uuid +
                                " is still attached to server(s) " + servers + "; detach it first");
}

// A record without a delete_block member counts as not blocked. The storages made here have none,
// so for them this check lets the delete through, while networks and addresses start with it set
// to false.
std::optional<HttpResponse> RefuseIfBlocked(Kind kind, const Object& o) {
  if (!PropBool(o.props, "delete_block", false)) return std::nullopt;
  return ErrorResponse(409, std::string(Info(kind).noun) + " " +
                                PropString(o.props, "object_uuid") +
                                " is blocked from deletion (delete_block)");
}

// Does no checks of its own; the callers have to refuse blocked or attached objects first. `uuid`
// must not refer to a string inside the record, which is gone after Erase.
HttpResponse Delete(Call& call, Kind kind, const std::string& uuid) {
  call.store.Erase(kind, uuid);
  call.mutated = true;
  return NoContent();
}

// --- storages ---

bool ValidSshkeyRefs(const Call& call, Fields& t, const std::vector<std::string>& keys) {
  // Stops at the first unknown key and names its position from zero: if the second entry is
  // unknown, the message points at sshkeys[1]. The caller ignores the returned bool and tests
  // t.ok() afterwards, which the Fail call here affects too.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!call.store.Find(Kind::kSshkey, keys[i])) {
      t.Fail(t.Name("sshkeys") + "[" + std::to_string(i) + "]: SSH key " + keys[i] +
             " does not exist");
      return false;
    }
  }
  return true;
}

// Checks the template block of a storage create; on success gives the
// template's UUID and the licence product number it needs.
bool ReadTemplate(const Call& call, const Json& block, std::string* template_uuid, int64_t* license,
                  std::string* error) {
  // The comma expression stores the message and then returns false, here and at the end of the
  // checks. The outputs are written only after everything passed, so a failed call leaves them as
  // the caller set them.
  if (!block.is_object())
    return *error = std::string("template: must be an object, not ") + KindName(block), false;
  // The "template." prefix makes messages about these members name their full place in the body.
  Fields t(block, "template.");
  auto tuuid = t.String("template_uuid", Fields::kRequired);
  auto keys = t.Strings("sshkeys", Fields::kOptional);
  // Password and host name are read for their checks alone: the values are dropped and do not
  // reach the storage record.
  t.String("password", Fields::kOptional);
  auto ptype = t.String("password_type", Fields::kOptional);
  t.String("hostname", Fields::kOptional);
  // An absent password_type is accepted. The test on t.ok() keeps an earlier error from being
  // followed by a second one.
  if (t.ok() && ptype && *ptype != "plain" && *ptype != "crypt") {
    t.Fail("template.password_type: must be \"plain\" or \"crypt\", not \"" + *ptype + "\"");
  }
  // *tuuid may be read only while t.ok() holds, because a missing required field leaves the
  // optional empty. The same test guards each step below, and after the final one `tmpl` is known
  // to be non-null.
  const Object* tmpl = t.ok() ? call.store.Find(Kind::kTemplate, *tuuid) : nullptr;
  if (t.ok() && !tmpl) t.Fail("template.template_uuid: template " + *tuuid + " does not exist");
  if (t.ok() && keys) ValidSshkeyRefs(call, t, *keys);
  if (!t.ok()) return *error = t.error(), false;
  *template_uuid = *tuuid;
  *license = PropInt(tmpl->props, "license_product_no");
  return true;
}

// Checks run from the body's shape to its fields, the template and at last the location. The
// object is stored only in Created, so a refusal at any stage leaves no storage behind.
HttpResponse CreateStorage(Call& call) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  // Both ends are allowed: 1 and 65536 pass, 0 and 65537 do not. UpdateStorage uses the same range
  // and has to stay in step.
  auto capacity = f.Integer("capacity", Fields::kRequired, 1, 65536);
  auto location = f.String("location_uuid", Fields::kRequired);
  auto name = f.String("name", Fields::kRequired, kMaxName);
  auto type = f.String("storage_type", Fields::kOptional);
  auto labels = f.Strings("labels", Fields::kOptional);
  // These keep their values, an empty string and 0, when the body has no template, and go into the
  // record like that.
  std::string last_template;
  int64_t license = 0;
  // An explicit null counts as no template. The block is looked at only when the plain fields are
  // right, so errors in those are reported first.
  if (f.ok() && body->contains("template") && !(*body)["template"].is_null()) {
    std::string error;
    if (!ReadTemplate(call, (*body)["template"], &last_template, &license, &error))
      return ErrorResponse(400, error);
  }
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::string uuid = call.store.NewUuid();
  std::string now = FormatTime(call.context.now_ms);
  // The location members start empty on purpose: ApplyLocation fills name, IATA code and country
  // only where the member is already there. Leaving one out would drop it from the record without
  // an error.
  Json props{{"change_time", now},
             {"location_iata", ""},
             {"status", "active"},
             {"license_product_no", license},
             {"location_country", ""},
             {"usage_in_minutes", 0},
             {"last_used_template", last_template},
             {"current_price", 0.0},
             {"capacity", *capacity},
             {"location_uuid", ""},
             {"storage_type", type.value_or("vol_base")},
             {"parent_uuid", ""},
             {"name", *name},
             {"location_name", ""},
             {"object_uuid", uuid},
             {"snapshots", Json::array()},
             {"labels", labels.value_or(std::vector<std::string>{})},
             {"create_time", now}};
  if (!ApplyLocation(call.store, f, *location, props)) return ErrorResponse(400, f.error());
  return Created(call, Kind::kStorage, std::move(props));
}

// All checks come before the first write to `o`, which is the live record in the store. A request
// that is refused for one field therefore changes none of the others.
HttpResponse UpdateStorage(Call& call, Object& o) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  auto labels = f.Strings("labels", Fields::kOptional);
  auto capacity = f.Integer("capacity", Fields::kOptional, 1, 65536);
  int64_t current = PropInt(o.props, "capacity");
  // Equal is allowed: for a storage of 100, a request for 100 or 200 passes and one for 50 is
  // refused.
  if (f.ok() && capacity && *capacity < current) {
    f.Fail("capacity: a storage can only grow (it has " + std::to_string(current) + " GB)");
  }
  if (!f.ok()) return ErrorResponse(400, f.error());
  if (name) o.props["name"] = *name;
  if (labels) o.props["labels"] = *labels;
  if (capacity) o.props["capacity"] = *capacity;
  Touch(call, o);
  call.mutated = true;
  return NoContent();
}

// --- networks ---

HttpResponse CreateNetwork(Call& call) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kRequired, kMaxName);
  auto labels = f.Strings("labels", Fields::kOptional);
  auto location = f.String("location_uuid", Fields::kRequired);
  auto l2 = f.Bool("l2security", Fields::kOptional);
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::string uuid = call.store.NewUuid();
  std::string now = FormatTime(call.context.now_ms);
  // public_net is fixed to false, so a network made through this call can be changed by
  // UpdateNetwork and is held to its location when attached to a server. The empty location
  // members are there for ApplyLocation to fill.
  Json props{{"location_country", ""},
             {"location_uuid", ""},
             {"public_net", false},
             {"object_uuid", uuid},
             {"network_type", "network"},
             {"name", *name},
             {"status", "active"},
             {"create_time", now},
             {"l2security", l2.value_or(false)},
             {"change_time", now},
             {"location_iata", ""},
             {"location_name", ""},
             {"delete_block", false},
             {"labels", labels.value_or(std::vector<std::string>{})}};
  if (!ApplyLocation(call.store, f, *location, props)) return ErrorResponse(400, f.error());
  return Created(call, Kind::kNetwork, std::move(props));
}

// The body is checked before the public network is refused, so a malformed request to the public
// network gets 400 and a well-formed one 403. Both come before the first write to the record.
HttpResponse UpdateNetwork(Call& call, Object& o) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  auto labels = f.Strings("labels", Fields::kOptional);
  auto l2 = f.Bool("l2security", Fields::kOptional);
  if (!f.ok()) return ErrorResponse(400, f.error());
  if (PropBool(o.props, "public_net", false))
    return ErrorResponse(403, "the public network cannot be changed");
  if (name) o.props["name"] = *name;
  if (labels) o.props["labels"] = *labels;
  if (l2) o.props["l2security"] = *l2;
  Touch(call, o);
  call.mutated = true;
  return NoContent();
}

// --- IP addresses ---

// Hands out the next address of `family` with its prefix and a default
// reverse DNS name; false when the IPv4 range is used up.
bool AllocateAddress(Store& store, int64_t family, std::string* ip, std::string* prefix,
                     std::string* ptr) {
  if (family == 4) {
    // 198.18.0.0/15 is reserved for tests, so no real host is ever named.
    uint64_t n = store.ipv4_next;
    // The /15 holds 2^17 = 131072 addresses, numbered by n from 0 to 131071. The last one is not
    // given out, so the highest is n = 131070, which is 198.19.255.254. On refusal the counter and
    // the outputs stay as they were.
    if (n >= (1u << 17) - 1) return false;
    std::string a = std::to_string(18 + (n >> 16));
    std::string b = std::to_string((n >> 8) & 255);
    std::string c = std::to_string(n & 255);
    *ip = "198." + a + "." + b + "." + c;
    *prefix = *ip + "/32";
    *ptr = "198-" + a + "-" + b + "-" + c + ".ip.emulator.norvane.invalid";
    // The counter only moves forward, so the address of a deleted object is not handed out again.
    store.ipv4_next++;
    return true;
  }
  // 2001:db8::/32 is the documentation prefix; one /64 per address.
  uint64_t n = store.ipv6_next++ & 0xFFFFFFFFull;
  // The longest text, 2001:db8:ffff:ffff, takes 18 characters and the final zero, so it fits.
  char net[32];
  // The 32 bits of n fill the third and fourth groups, high half first. For n = 65538 the address
  // is 2001:db8:1:2::1 in the prefix 2001:db8:1:2::/64, and the reverse name begins with v6-65538.
  // Any family other than 4 ends up here, so the caller must have checked it.
  std::snprintf(net, sizeof net, "2001:db8:%x:%x", static_cast<unsigned>((n >> 16) & 0xFFFF),
                static_cast<unsigned>(n & 0xFFFF));
  *ip = std::string(net) + "::1";
  *prefix = std::string(net) + "::/64";
  *ptr = "v6-" + std::to_string(n) + ".ip.emulator.norvane.invalid";
  return true;
}

HttpResponse CreateIp(Call& call) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  // The range is wide so that a number such as 5 gets past the field check and is refused by the
  // clearer "must be 4 or 6" message below.
  auto family = f.Integer("family", Fields::kRequired, 0, kMaxInt);
  auto location = f.String("location_uuid", Fields::kRequired);
  auto failover = f.Bool("failover", Fields::kOptional);
  auto rdns = f.String("reverse_dns", Fields::kOptional, 255);
  auto labels = f.Strings("labels", Fields::kOptional);
  if (f.ok() && *family != 4 && *family != 6)
    f.Fail("family: must be 4 or 6, not " + std::to_string(*family));
  if (!f.ok()) return ErrorResponse(400, f.error());
  // The location is looked up before an address is drawn, because AllocateAddress moves the
  // store's counter and nothing gives an address back. Without this an unknown location would use
  // one up with each attempt.
  if (!call.store.Find(Kind::kLocation, *location)) {
    return ErrorResponse(400, "location_uuid: location " + *location + " does not exist");
  }
  std::string ip;
  std::string prefix;
  std::string ptr;
  if (!AllocateAddress(call.store, *family, &ip, &prefix, &ptr)) {
    return ErrorResponse(409, "no free IPv4 address left in this emulator");
  }
  std::string uuid = call.store.NewUuid();
  std::string now = FormatTime(call.context.now_ms);
  // An absent or empty reverse_dns falls back to the generated name. The empty location members
  // are placeholders for ApplyLocation.
  Json props{{"name", name.value_or("")},
             {"location_country", ""},
             {"location_uuid", ""},
             {"object_uuid", uuid},
             {"reverse_dns", rdns && !rdns->empty() ? *rdns : ptr},
             {"family", *family},
             {"status", "active"},
             {"create_time", now},
             {"failover", failover.value_or(false)},
             {"change_time", now},
             {"location_iata", ""},
             {"location_name", ""},
             {"prefix", prefix},
             {"ip", ip},
             {"delete_block", false},
             {"usage_in_minutes", 0.0},
             {"current_price", 0.0},
             {"labels", labels.value_or(std::vector<std::string>{})}};
  if (!ApplyLocation(call.store, f, *location, props)) return ErrorResponse(400, f.error());
  // The address and prefix go into the answer as well, so the client learns them without a second
  // call.
  return Created(call, Kind::kIp, std::move(props), Json{{"prefix", prefix}, {"ip", ip}});
}

HttpResponse UpdateIp(Call& call, Object& o) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  auto failover = f.Bool("failover", Fields::kOptional);
  auto rdns = f.String("reverse_dns", Fields::kOptional, 255);
  auto labels = f.Strings("labels", Fields::kOptional);
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::string uuid = PropString(o.props, "object_uuid");
  // Only switching failover on is refused for an attached address; switching it off or leaving it
  // out passes. This is the other half of CheckAttach, which refuses to attach an address in
  // failover mode, so the two states exclude each other.
  if (failover.value_or(false) && !AttachedServers(call.store, Kind::kIp, uuid).empty()) {
    return ErrorResponse(
        409, "IP address " + uuid + " is attached to a server; a failover address cannot be");
  }
  if (name) o.props["name"] = *name;
  if (failover) o.props["failover"] = *failover;
  // An empty string leaves the present name as it is; it neither clears it nor brings back the
  // generated default.
  if (rdns && !rdns->empty()) o.props["reverse_dns"] = *rdns;
  if (labels) o.props["labels"] = *labels;
  Touch(call, o);
  call.mutated = true;
  return NoContent();
}

// --- SSH keys ---

bool LooksLikePublicKey(const std::string& text) {
  static const char* kTypes[] = {"ssh-ed25519",
                                 "ssh-rsa",
                                 "ssh-dss",
                                 "ecdsa-sha2-nistp256",
                                 "ecdsa-sha2-nistp384",
                                 "ecdsa-sha2-nistp521",
                                 "sk-ssh-ed25519@openssh.com",
                                 "sk-ecdsa-sha2-nistp256@openssh.com"};
  size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  std::string type = text.substr(0, space);
  bool known = false;
  for (const char* t : kTypes) known = known || type == t;
  if (!known) return false;
  size_t start = space + 1;
  size_t end = text.find(' ', start);
  // Without a comment the blob runs to the end of the text, so a trailing newline is then part of
  // it and fails the alphabet check. Two spaces after the type give an empty blob, which the
  // length check refuses.
  std::string blob = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (blob.size() < 16) return false;
  for (char c : blob) {
    bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    if (!b64) return false;
  }
  return true;
}

// Needs no location, so the record has no location members and ApplyLocation is not called.
HttpResponse CreateSshkey(Call& call) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kRequired, kMaxName);
  auto key = f.String("sshkey", Fields::kRequired);
  auto labels = f.Strings("labels", Fields::kOptional);
  if (f.ok() && !LooksLikePublicKey(*key))
    f.Fail("sshkey: not an OpenSSH public key (\"<type> <base64> [comment]\")");
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::string uuid = call.store.NewUuid();
  std::string now = FormatTime(call.context.now_ms);
  return Created(call, Kind::kSshkey,
                 Json{{"name", *name},
                      {"object_uuid", uuid},
                      {"status", "active"},
                      {"create_time", now},
                      {"change_time", now},
                      {"sshkey", *key},
                      {"labels", labels.value_or(std::vector<std::string>{})}});
}

// A replaced key goes through the same form check as a new one. Keys are tested only if given, so
// a change of name or labels works without sending the key again.
HttpResponse UpdateSshkey(Call& call, Object& o) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  auto key = f.String("sshkey", Fields::kOptional);
  auto labels = f.Strings("labels", Fields::kOptional);
  if (f.ok() && key && !LooksLikePublicKey(*key))
    f.Fail("sshkey: not an OpenSSH public key (\"<type> <base64> [comment]\")");
  if (!f.ok()) return ErrorResponse(400, f.error());
  if (name) o.props["name"] = *name;
  if (key) o.props["sshkey"] = *key;
  if (labels) o.props["labels"] = *labels;
  Touch(call, o);
  call.mutated = true;
  return NoContent();
}

// --- deletes ---

// A delete the platform refuses while the object is protected or attached.
HttpResponse DeleteUnlessHeld(Call& call, Kind kind, Object& o) {
  // A copy of its own, because the record it comes from is removed by Delete while the UUID is
  // still in use.
  const std::string uuid = PropString(o.props, "object_uuid");
  // The block is checked before the attachments, so an object that is both blocked and attached is
  // answered with 409, not 424.
  if (auto refused = RefuseIfBlocked(kind, o)) return *refused;
  if (auto refused = RefuseIfAttached(call, kind, uuid)) return *refused;
  return Delete(call, kind, uuid);
}

// Only a private ISO image is the account's to delete.
HttpResponse DeleteIsoimage(Call& call, Kind kind, Object& o) {
  const std::string uuid = PropString(o.props, "object_uuid");
  if (auto refused = RefuseIfBlocked(kind, o)) return *refused;
  // A record without a "private" member counts as private and may be deleted. The block check
  // above comes first, so a blocked public image gets 409 and not 403.
  if (!PropBool(o.props, "private", true)) {
    return ErrorResponse(403, "public ISO image " + uuid + " cannot be deleted");
  }
  return DeleteUnlessHeld(call, kind, o);
}

// For SSH keys, which have no row of their own in the attachment checks: a storage created with a
// key keeps no reference to it, so removing the key leaves no dangling UUID there.
HttpResponse DeleteAtOnce(Call& call, Kind kind, Object& o) {
  return Delete(call, kind, PropString(o.props, "object_uuid"));
}

// --- the handlers of each kind other than servers (HandleServers) ---

// nullptr: the method is not allowed on that kind.
struct Handlers {
  // Present only so that HandlersInKindOrder can compare it with the row's position; the lookup
  // itself goes by index.
  Kind kind;
  HttpResponse (*create)(Call& call);
  HttpResponse (*update)(Call& call, Object& o);
  HttpResponse (*del)(Call& call, Kind kind, Object& o);
};

// Indexed by the number of the Kind. Servers have empty rows because HandleApi sends them to
// HandleServers before this table is used; templates and locations have them because they can only
// be read.
constexpr std::array<Handlers, kKindCount> kHandlers = {{
    {Kind::kServer, nullptr, nullptr, nullptr},
    {Kind::kStorage, CreateStorage, UpdateStorage, DeleteUnlessHeld},
    {Kind::kNetwork, CreateNetwork, UpdateNetwork, DeleteUnlessHeld},
    {Kind::kIp, CreateIp, UpdateIp, DeleteUnlessHeld},
    {Kind::kSshkey, CreateSshkey, UpdateSshkey, DeleteAtOnce},
    {Kind::kTemplate, nullptr, nullptr, nullptr},
    {Kind::kIsoimage, nullptr, nullptr, DeleteIsoimage},
    {Kind::kLocation, nullptr, nullptr, nullptr},
}};

// Also catches a row that was forgotten at the end: the array would fill it with zeros, and its
// kind, being the first Kind, would not match its index.
constexpr bool HandlersInKindOrder() {
  for (size_t i = 0; i < kHandlers.size(); ++i) {
    if (kHandlers[i].kind != static_cast<Kind>(i)) return false;
  }
  return true;
}
static_assert(HandlersInKindOrder(), "kHandlers needs one row per Kind, in the order of Kind");

// Depends on the order checked above; with two rows swapped, a call would run another kind's
// handlers on the record.
const Handlers& HandlersOf(Kind kind) { return kHandlers[static_cast<size_t>(kind)]; }

// GET works for all kinds through One and needs no table entry. A null pointer in the row falls
// through to the 405, so the test before each call must stay.
HttpResponse HandleObject(Call& call, Kind kind, Object& o) {
  const std::string& method = call.request.method;
  const Handlers& h = HandlersOf(kind);
  if (method == "GET") return One(call, kind, o);
  if (method == "PATCH" && h.update) return h.update(call, o);
  if (method == "DELETE" && h.del) return h.del(call, kind, o);
  return MethodNotAllowed(call);
}

HttpResponse HandleCollection(Call& call, Kind kind) {
  const std::string& method = call.request.method;
  if (method == "GET") return List(call, kind);
  if (method == "POST" && HandlersOf(kind).create) return HandlersOf(kind).create(call);
  return MethodNotAllowed(call);
}

// An unknown request is 404 whatever the method; the method is checked only once the request is
// found. The state is worked out for the call's time on each read, so polling changes nothing
// here.
HttpResponse RequestStatus(Call& call, const std::string& uuid) {
  auto it = call.store.requests.find(uuid);
  if (it == call.store.requests.end()) return ErrorResponse(404, "request " + uuid + " not found");
  if (call.request.method != "GET") return MethodNotAllowed(call);
  bool done = call.store.RequestDone(uuid, call.context.now_ms);
  return JsonResponse(200, Json{{uuid,
                                 {{"status", done ? "done" : "pending"},
                                  {"message", done ? "request completed" : "request in progress"},
                                  {"create_time", FormatTime(it->second.created_ms)}}}});
}

// Keeps empty pieces: "/objects/x" gives "", "objects" and "x", and a trailing slash adds one more
// empty piece. The result has at least one element even for an empty path.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace
}  // namespace api

// The entry point. It parses the path, picks the handler and reports through *mutated whether a
// handler changed the store. The caller holds the store's lock for the whole call, since handlers
// keep pointers into the store.
HttpResponse HandleApi(Store& store, const HttpRequest& request, const ApiContext& context,
                       bool* mutated) {
  api::Call call{store, request, context};
  // Runs before any lookup, so that the handlers see the store as of the same time they use for
  // their own checks and records.
  store.Advance(context.now_ms);
  std::vector<std::string> segs = api::Split(request.path);
  // The answer unless a branch below replaces it, so an unknown collection or a path of the wrong
  // depth needs no branch of its own.
  HttpResponse out = ErrorResponse(404, "no such path: " + request.path);
  // The first piece is empty when the path starts with "/". Empty pieces after it are refused too,
  // so "/objects/x/" and "/objects//x" both get 404.
  bool clean = segs.size() >= 3 && segs[0].empty();
  for (size_t i = 1; clean && i < segs.size(); ++i) clean = !segs[i].empty();
  if (clean && segs[1] == "requests" && segs.size() == 3) {
    out = api::RequestStatus(call, segs[2]);
  } else if (clean && segs[1] == "objects") {
    std::optional<Kind> kind = KindFromCollection(segs[2]);
    // Comparing the optional directly is enough: an empty one equals no Kind. Servers come first
    // because their paths may go deeper than four pieces, and HandleServers checks the depth
    // itself.
    if (kind == Kind::kServer) {
      out = api::HandleServers(call, segs);
    } else if (kind && segs.size() == 3) {
      out = api::HandleCollection(call, *kind);
    } else if (kind && segs.size() == 4) {
      Object* o = store.Find(*kind, segs[3]);
      out = o ? api::HandleObject(call, *kind, *o) : api::NotFound(*kind, segs[3]);
    }
  }
  *mutated = call.mutated;
  return out;
}

}  // namespace nv::emulator
