// Servers: create with relations, change, delete, power, shutdown, and the
// attaching and detaching of storages, networks, addresses and ISO images,
// with the platform's refusals while a server runs.
#include <cstdio>
#include <map>

#include "api_internal.h"

namespace nv::emulator::api {

namespace {

// One wanted attachment, read from a body but not yet checked or stored. A create collects these
// for all kinds first, so that it can check the whole set before attaching any.
struct Planned {
  Kind kind;
  std::string uuid;
  bool bootdevice = false;
};

// Sub-paths of a server and the kind each attaches: the kind's collection.
std::optional<Kind> SubKind(const std::string& sub) {
  // Known kinds that cannot be attached are turned away here like unknown words. That makes it
  // valid to call How on the result, which reads the attachable part without a test.
  std::optional<Kind> kind = KindFromCollection(sub);
  if (kind && Info(*kind).attachable) return kind;
  return std::nullopt;
}

// `kind` must be attachable. The callers get theirs from SubKind or AttachableKinds.
const Attachable& How(Kind kind) { return *Info(kind).attachable; }

// Whether `kind` may be attached or detached only while the server is off.
bool NeedsStop(Kind kind) { return How(kind).needs_stop; }

// CheckAttach takes the location as a plain string rather than the server, because during a create
// the server is not in the store yet.
std::string ServerLocation(const Object& server) {
  return PropString(server.props, "location_uuid");
}

// Checks that `plan` can be attached to the server (in `location`); on a
// refusal returns the answer. `field` names the body member for messages.
std::optional<HttpResponse> CheckAttach(const Call& call, const std::string& server_uuid,
                                        const std::string& location, const Planned& plan,
                                        const std::string& field) {
  const Store& s = call.store;
  const Object* o = s.Find(plan.kind, plan.uuid);
  const std::string noun = Info(plan.kind).noun;
  // 400 and not 404, because the UUID comes from the request body; `field` tells the client which
  // member was wrong.
  if (!o) return ErrorResponse(400, field + ": " + noun + " " + plan.uuid + " does not exist");
  if (s.Provisioning(*o, call.context.now_ms)) {
    return ErrorResponse(424, noun + " " + plan.uuid + " is still being provisioned");
  }
  // Of the records made by this tool's create handlers, addresses alone carry this member; a
  // record without it counts as not in failover.
  if (PropBool(o->props, "failover", false)) {
    return ErrorResponse(
        409, noun + " " + plan.uuid + " is in failover mode and cannot be attached to a server");
  }
  // An exclusive object may belong to one server at a time. Finding it on this same server is no
  // conflict, so repeating an attach gets past this check and Attach then leaves things as they
  // are.
  if (How(plan.kind).exclusive) {
    for (const Attachment* a : s.AttachmentsOf(plan.kind, plan.uuid)) {
      if (a->server_uuid != server_uuid) {
        return ErrorResponse(
            409, noun + " " + plan.uuid + " is already attached to server " + a->server_uuid);
      }
    }
  }
  // The public network is exempt from the location rule and can be attached to servers anywhere.
  // Kinds that are not bound to a location skip the comparison as well.
  bool located = How(plan.kind).located && !PropBool(o->props, "public_net", false);
  std::string where = PropString(o->props, "location_uuid");
  if (located && where != location) {
    return ErrorResponse(
        409, noun + " " + plan.uuid + " is in location " + where + ", the server in " + location);
  }
  return std::nullopt;
}

// Spreads the low 24 bits of the counter over the last three bytes: n = 258 gives
// 02:00:00:00:01:02. The leading 02 marks a locally administered unicast address, so it doesn't
// fall into a hardware vendor's range.
std::string NewMac(Store& s) {
  uint64_t n = s.mac_next++;
  char buf[32];
  std::snprintf(buf, sizeof buf, "02:00:00:%02x:%02x:%02x", static_cast<unsigned>((n >> 16) & 255),
                static_cast<unsigned>((n >> 8) & 255), static_cast<unsigned>(n & 255));
  return buf;
}

// Adds the attachment (after CheckAttach); attaching twice changes nothing.
void Attach(Call& call, const std::string& server_uuid, const Planned& plan) {
  Store& s = call.store;
  // A repeated attach returns before anything is written. It also ignores a different bootdevice
  // wish, so this call cannot move the boot flag to an attachment that already exists.
  if (s.FindAttachment(plan.kind, server_uuid, plan.uuid)) return;
  Attachment a;
  a.kind = plan.kind;
  a.server_uuid = server_uuid;
  a.object_uuid = plan.uuid;
  a.bootdevice = plan.bootdevice;
  a.created_ms = call.context.now_ms;
  int64_t count = 0;
  // Looks at attachments of the same kind on the same server only, so a new boot storage does not
  // take the flag from another kind. The new attachment is added after the loop, which therefore
  // cannot clear its own flag.
  for (Attachment& other : s.attachments) {
    if (other.kind != plan.kind || other.server_uuid != server_uuid) continue;
    ++count;
    if (plan.bootdevice) other.bootdevice = false;  // one boot device per kind
  }
  a.slot = count;
  if (How(plan.kind).mac) a.mac = NewMac(s);
  s.attachments.push_back(std::move(a));
  call.mutated = true;
}

// Reads the relation list of `kind` in a create body into `plans`.
bool ReadRelations(const Json& rel, Kind kind, std::vector<Planned>* plans, std::string* error) {
  // The member names come from the kind's Attachable entry, so one function reads the relations of
  // all attachable kinds.
  const char* key = How(kind).relation;
  const char* uuid_key = How(kind).uuid_key;
  const bool has_boot = How(kind).bootdevice;
  Fields f(rel, "relations.");
  const Json* list = f.Array(key, Fields::kOptional);
  if (!f.ok()) return *error = f.error(), false;
  // No list for this kind is fine and adds nothing.
  if (!list) return true;
  for (size_t i = 0; i < list->size(); ++i) {
    std::string at = std::string("relations.") + key + "[" + std::to_string(i) + "]";
    const Json& e = (*list)[i];
    if (!e.is_object()) return *error = at + ": must be an object, not " + KindName(e), false;
    // The prefix carries the position, so an error in the second entry is reported under
    // relations.<key>[1].
    Fields ef(e, at + ".");
    auto uuid = ef.String(uuid_key, Fields::kRequired);
    // The flag is read only for kinds that can boot; for others the entry is planned with false.
    auto boot = has_boot ? ef.Bool("bootdevice", Fields::kOptional) : std::nullopt;
    if (!ef.ok()) return *error = ef.error(), false;
    plans->push_back(Planned{kind, *uuid, boot.value_or(false)});
  }
  return true;
}

// The record of a new server, stopped, in the platform's member order.
Json NewServerProps(Call& call, const std::string& uuid, const std::string& name, int64_t memory,
                    int64_t cores, const std::string& profile, const std::string& zone,
                    const std::vector<std::string>& labels) {
  // One time for both create_time and change_time. The location members are left empty here, and
  // CreateServer has ApplyLocation fill them.
  std::string now = FormatTime(call.context.now_ms);
  return Json{{"object_uuid", uuid},
              {"name", name},
              {"memory", memory},
              {"cores", cores},
              {"hardware_profile", profile},
              {"status", "active"},
              {"location_uuid", ""},
              {"power", false},
              {"current_price", 0.0},
              {"availability_zone", zone},
              {"auto_recovery", true},
              {"legacy", profile == "legacy"},
              {"console_token", call.store.NewToken()},
              {"usage_in_minutes_memory", 0},
              {"usage_in_minutes_cores", 0},
              {"labels", labels},
              {"location_name", ""},
              {"location_iata", ""},
              {"location_country", ""},
              {"create_time", now},
              {"change_time", now}};
}

// Checks every relation of a server create; the first refusal, if any.
std::optional<HttpResponse> CheckRelations(const Call& call, const std::string& uuid,
                                           const std::string& location,
                                           const std::vector<Planned>& plans) {
  // Counts separately per kind, starting from 0 for a kind not seen before. Plans of one kind keep
  // the order of their list, so the number in the message matches the entry in the body.
  std::map<Kind, size_t> index;
  for (const Planned& p : plans) {
    const Attachable& how = How(p.kind);
    std::string field = std::string("relations.") + how.relation + "[" +
                        std::to_string(index[p.kind]++) + "]." + how.uuid_key;
    if (auto refused = CheckAttach(call, uuid, location, p, field)) return refused;
  }
  return std::nullopt;
}

// Works in three stages: read the body and its relations, check everything against the store, then
// write. The server goes into the store before the attachments are added, and nothing can be
// refused after that point.
HttpResponse CreateServer(Call& call) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kRequired, kMaxName);
  auto memory = f.Integer("memory", Fields::kRequired, 1, 65536);
  auto cores = f.Integer("cores", Fields::kRequired, 1, 1024);
  auto location = f.String("location_uuid", Fields::kRequired);
  auto profile = f.String("hardware_profile", Fields::kOptional);
  auto zone = f.String("availability_zone", Fields::kOptional);
  auto labels = f.Strings("labels", Fields::kOptional);
  // Tested apart from the field check because that one lets an empty string through; UpdateServer
  // holds a new name to the same rule.
  if (f.ok() && name->empty()) f.Fail("name: must not be empty");
  if (!f.ok()) return ErrorResponse(400, f.error());
  std::vector<Planned> plans;
  if (body->contains("relations") && !(*body)["relations"].is_null()) {
    const Json& rel = (*body)["relations"];
    if (!rel.is_object())
      return ErrorResponse(400, std::string("relations: must be an object, not ") + KindName(rel));
    std::string error;
    // Goes over the attachable kinds rather than the members of the body, so a member of
    // "relations" that belongs to no such kind is not looked at.
    for (Kind kind : AttachableKinds()) {
      if (!ReadRelations(rel, kind, &plans, &error)) return ErrorResponse(400, error);
    }
  }
  // Made before the checks because CheckAttach compares it with the owners of exclusive objects.
  // Being new, it matches none of them, so any existing owner is a conflict.
  std::string uuid = call.store.NewUuid();
  // An absent or empty zone becomes "a", whereas an empty hardware_profile is stored as given.
  Json props = NewServerProps(call, uuid, *name, *memory, *cores, profile.value_or("default"),
                              zone && !zone->empty() ? *zone : std::string("a"),
                              labels.value_or(std::vector<std::string>{}));
  if (!ApplyLocation(call.store, f, *location, props)) return ErrorResponse(400, f.error());
  // Every relation is checked before anything exists, so a refused create
  // leaves no half-made server behind.
  if (auto refused = CheckRelations(call, uuid, *location, plans)) return *refused;
  Object o;
  o.props = std::move(props);
  o.created_ms = call.context.now_ms;
  o.request_uuid = NewRequest(call, uuid);
  // Copied out before `o` is moved into the store, since the answer below still needs it.
  std::string request_uuid = o.request_uuid;
  call.store.of(Kind::kServer)[uuid] = std::move(o);
  for (const Planned& p : plans) Attach(call, uuid, p);
  call.mutated = true;
  return JsonResponse(
      202, Json{{"object_uuid", uuid}, {"request_uuid", request_uuid}, {"server_uuid", uuid}});
}

// The power state the server is heading for (a pending switch counts).
bool TargetPower(const Store& s, const std::string& uuid) {
  // If a stopped server has a switch to on waiting, this gives true while Store::Power still gives
  // false.
  auto it = s.pending_power.find(uuid);
  return it != s.pending_power.end() ? it->second.target : s.Power(uuid);
}

// The shared refusal for changes that need a stopped server. `what` completes the sentence and
// should be a phrase such as "detaching ...".
HttpResponse Running(const std::string& uuid, const std::string& what) {
  return ErrorResponse(409, "server " + uuid + " is running; stop it before " + what);
}

// Changes to a running server are limited: cores and memory may grow but not shrink, and on legacy
// hardware they may not change at all. All refusals come before the first write, so a request is
// applied whole or not at all.
HttpResponse UpdateServer(Call& call, Object& o) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto name = f.String("name", Fields::kOptional, kMaxName);
  auto zone = f.String("availability_zone", Fields::kOptional);
  auto memory = f.Integer("memory", Fields::kOptional, 1, 65536);
  auto cores = f.Integer("cores", Fields::kOptional, 1, 1024);
  auto labels = f.Strings("labels", Fields::kOptional);
  if (f.ok() && name && name->empty()) f.Fail("name: must not be empty");
  if (!f.ok()) return ErrorResponse(400, f.error());
  const std::string uuid = PropString(o.props, "object_uuid");
  // Uses the present power state, not the target: a server with a pending stop is still running
  // and still limited.
  if (call.store.Power(uuid)) {
    int64_t old_cores = PropInt(o.props, "cores");
    int64_t old_memory = PropInt(o.props, "memory");
    bool legacy = PropBool(o.props, "legacy", false);
    // With 4 cores on a running server, 8 passes and 2 is refused; on legacy hardware both are
    // refused. Sending the present value is accepted in either case.
    if (cores && (*cores < old_cores || (legacy && *cores != old_cores))) {
      return Running(uuid, legacy ? "changing cores of legacy hardware"
                                  : "lowering cores from " + std::to_string(old_cores) + " to " +
                                        std::to_string(*cores));
    }
    if (memory && (*memory < old_memory || (legacy && *memory != old_memory))) {
      return Running(uuid, legacy ? "changing memory of legacy hardware"
                                  : "lowering memory from " + std::to_string(old_memory) + " to " +
                                        std::to_string(*memory));
    }
  }
  if (name) o.props["name"] = *name;
  if (zone && !zone->empty()) o.props["availability_zone"] = *zone;
  if (memory) o.props["memory"] = *memory;
  if (cores) o.props["cores"] = *cores;
  if (labels) o.props["labels"] = *labels;
  o.props["change_time"] = FormatTime(call.context.now_ms);
  call.mutated = true;
  return NoContent();
}

// Brings the server to `target`, at once or after power_delay_ms. The server must exist, because
// the immediate path uses the result of Find without a test; HandleServers has looked it up
// before.
void SchedulePower(Call& call, const std::string& uuid, bool target) {
  Store& s = call.store;
  // Asking again for a state the server is already heading for changes nothing, so repeated calls
  // do not push the due time back.
  if (TargetPower(s, uuid) == target) return;
  // A switch the other way is cancelled first. Example: the server is off with a start pending and
  // is told to stop. The start is erased, the power already matches the target, and no new switch
  // is scheduled.
  s.pending_power.erase(uuid);
  if (s.Power(uuid) != target) {
    if (call.context.power_delay_ms <= 0) {
      s.Find(Kind::kServer, uuid)->props["power"] = target;
    } else {
      s.pending_power[uuid] =
          PendingPower{target, call.context.now_ms + call.context.power_delay_ms};
    }
  }
  call.mutated = true;
}

// Answers 204 as soon as the switch is accepted, even if it is still pending, so a client has to
// read the server to see when the power has changed.
HttpResponse Power(Call& call, const std::string& uuid) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto power = f.Bool("power", Fields::kRequired);
  if (!f.ok()) return ErrorResponse(400, f.error());
  SchedulePower(call, uuid, *power);
  return NoContent();
}

HttpResponse Shutdown(Call& call, const std::string& uuid) {
  // An empty body, null and any JSON object are accepted; the content of an object is not read.
  // Other values and broken JSON are refused.
  if (!call.request.body.empty()) {
    std::optional<Json> body = ParseJson(call.request.body);
    if (!body || !(body->is_null() || body->is_object())) {
      return ErrorResponse(400, "request body of a shutdown must be null");
    }
  }
  // With ignore_shutdown set the client still gets 204 but the power stays as it was, like a guest
  // system that does not react. Power is not affected by that setting.
  if (!call.context.ignore_shutdown) SchedulePower(call, uuid, false);
  return NoContent();
}

// Attaches one object to an existing server. The rules are those of a create, by way of
// CheckAttach, plus the power check, which a create does not need because new servers start
// switched off.
HttpResponse AttachRequest(Call& call, Object& server, Kind kind) {
  HttpResponse err;
  auto body = BodyObject(call, &err);
  if (!body) return err;
  Fields f(*body);
  auto uuid = f.String("object_uuid", Fields::kRequired);
  bool has_boot = How(kind).bootdevice;
  auto boot = has_boot ? f.Bool("bootdevice", Fields::kOptional) : std::nullopt;
  if (!f.ok()) return ErrorResponse(400, f.error());
  const std::string server_uuid = PropString(server.props, "object_uuid");
  Planned plan{kind, *uuid, boot.value_or(false)};
  if (auto refused = CheckAttach(call, server_uuid, ServerLocation(server), plan, "object_uuid"))
    return *refused;
  // Comes after CheckAttach, so a missing or conflicting object is reported first and the client
  // is not told to stop the server for an attach that would fail anyway.
  if (NeedsStop(kind) && call.store.Power(server_uuid)) {
    return Running(server_uuid, std::string("attaching ") + Info(kind).noun + " " + *uuid);
  }
  Attach(call, server_uuid, plan);
  return NoContent();
}

HttpResponse DetachRequest(Call& call, const std::string& server_uuid, Kind kind,
                           const std::string& uuid) {
  Store& s = call.store;
  // Two different 404 answers: the object does not exist, or it exists but is not on this server.
  if (!s.Find(kind, uuid)) return NotFound(kind, uuid);
  if (!s.FindAttachment(kind, server_uuid, uuid)) {
    return ErrorResponse(404, std::string(Info(kind).noun) + " " + uuid +
                                  " is not attached to server " + server_uuid);
  }
  if (NeedsStop(kind) && s.Power(server_uuid)) {
    return Running(server_uuid, std::string("detaching ") + Info(kind).noun + " " + uuid);
  }
  // Matches on all three values, so the same object's attachments to other servers stay.
  std::erase_if(s.attachments, [&](const Attachment& a) {
    return a.kind == kind && a.server_uuid == server_uuid && a.object_uuid == uuid;
  });
  call.mutated = true;
  return NoContent();
}

}  // namespace

// Routes by the number of pieces: 3 for the collection, 4 for one server, 5 for an action or an
// attach, 6 for a detach. HandleApi passes at least 3 non-empty pieces after the leading empty
// one.
HttpResponse HandleServers(Call& call, const std::vector<std::string>& segs) {
  const std::string& method = call.request.method;
  if (segs.size() == 3) {
    if (method == "GET") return List(call, Kind::kServer);
    if (method == "POST") return CreateServer(call);
    return MethodNotAllowed(call);
  }
  const std::string& uuid = segs[3];
  // Looked up before the sub-path and method are tested, so an unknown server gives 404 for any
  // deeper path. The pointer is used within this call only.
  Object* server = call.store.Find(Kind::kServer, uuid);
  if (!server) return NotFound(Kind::kServer, uuid);
  if (segs.size() == 4) {
    if (method == "GET") return One(call, Kind::kServer, *server);
    if (method == "PATCH") return UpdateServer(call, *server);
    if (method == "DELETE") {
      // Unlike other kinds, a server is deleted without asking for its power state or attachments.
      // `uuid` belongs to the path pieces and not to the record, so it stays valid while the
      // record is erased.
      call.store.Erase(Kind::kServer, uuid);
      call.mutated = true;
      return NoContent();
    }
    return MethodNotAllowed(call);
  }
  const std::string& sub = segs[4];
  // Tested before SubKind, since these two words are actions and name no kind. With a sixth piece
  // they fall through to the kind lookup.
  if (segs.size() == 5 && (sub == "power" || sub == "shutdown")) {
    if (method != "PATCH") return MethodNotAllowed(call);
    return sub == "power" ? Power(call, uuid) : Shutdown(call, uuid);
  }
  std::optional<Kind> kind = SubKind(sub);
  if (!kind || segs.size() > 6) return ErrorResponse(404, "no such path: " + call.request.path);
  if (segs.size() == 5)
    return method == "POST" ? AttachRequest(call, *server, *kind) : MethodNotAllowed(call);
  return method == "DELETE" ? DetachRequest(call, uuid, *kind, segs[5]) : MethodNotAllowed(call);
}

}  // namespace nv::emulator::api
