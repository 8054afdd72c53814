/*
 * Keeps the emulated platform's records in memory and turns them into API answers. What differs by
 * kind sits in one row of kKinds, which Info() reaches by index: the render function and the
 * description of how servers take the kind. Render works on a copy of a record, finds its links in
 * the shared attachment list and adds usage, prices and relations to the copy. Time is passed in
 * as now_ms: whether a request is done is worked out when asked, but a due power change reaches
 * the record only through Advance, which must run first for Power to be current.
 */
#include "store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "json_util.h"

namespace nv::emulator {

namespace {

// Six decimals are kept: 0.0000126 becomes 0.000013.
double RoundPrice(double v) { return std::round(v * 1e6) / 1e6; }

// Started minutes do not count: 119999 ms give 1. The lower bound keeps usage and prices from
// going negative when `now_ms` lies before the creation time.
int64_t Minutes(const Object& o, int64_t now_ms) {
  return std::max<int64_t>(0, (now_ms - o.created_ms) / 60000);
}

std::string Str(const Json& props, const char* key) { return PropString(props, key); }
int64_t Int(const Json& props, const char* key) { return PropInt(props, key); }
bool Flag(const Json& props, const char* key) { return PropBool(props, key); }

Json Location(const char* uuid, const char* name, const char* iata, const char* country,
              int64_t now) {
  return Json{{"object_uuid", uuid},
              {"name", name},
              {"iata", iata},
              {"country", country},
              {"status", "active"},
              {"labels", Json::array()},
              {"create_time", FormatTime(now)}};
}

Json Template(const char* uuid, const char* name, const char* distro, const char* version,
              const char* ostype, int64_t license, int64_t now) {
  std::string t = FormatTime(now);
  return Json{{"name", name},       {"object_uuid", uuid},
              {"status", "active"}, {"create_time", t},
              {"change_time", t},   {"ostype", ostype},
              {"distro", distro},   {"version", version},
              {"private", false},   {"license_product_no", license},
              {"capacity", 10},     {"labels", Json::array()}};
}

}  // namespace

// find() also gives end() when `props` is no object at all, so that case yields `fallback` like a
// missing member.
std::string PropString(const Json& props, const char* key, const std::string& fallback) {
  auto it = props.find(key);
  return it != props.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t PropInt(const Json& props, const char* key, int64_t fallback) {
  auto it = props.find(key);
  // A number stored as floating point, such as 2.0, is not an integer here and yields `fallback`.
  if (it == props.end() || !it->is_number_integer()) return fallback;
  // An unsigned value above INT64_MAX would turn negative in the conversion below, so
  // 9223372036854775808 yields `fallback` instead.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return fallback;
  return it->get<int64_t>();
}

bool PropBool(const Json& props, const char* key, bool fallback) {
  auto it = props.find(key);
  return it != props.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The pointer leads into a std::map, so it survives changes to other entries and ends when this
// one is erased or the map is cleared.
Object* Store::Find(Kind kind, const std::string& uuid) {
  auto& m = of(kind);
  auto it = m.find(uuid);
  return it == m.end() ? nullptr : &it->second;
}

const Object* Store::Find(Kind kind, const std::string& uuid) const {
  const auto& m = of(kind);
  auto it = m.find(uuid);
  return it == m.end() ? nullptr : &it->second;
}

// Two 64-bit draws supply the digits. The masks clear the version and variant bits before the
// fixed ones are set, so the third group starts with 4 and the fourth with 8, 9, a or b.
std::string Store::NewUuid() {
  uint64_t hi = rng();
  uint64_t lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  char buf[40];
  // `hi` fills the first three groups (32, 16 and 16 bits) and `lo` the last two (16 and 48). The
  // 36 characters and the terminator fit the buffer.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string Store::NewToken() {
  char buf[40];
  // The order of the two rng() calls is left to the compiler, so even a fixed seed need not give
  // the same token everywhere.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// Everything is emptied before the seeded records go in, and the address counters restart at 1.
// The random generator is left as it is, so UUIDs made after a second seeding do not repeat the
// earlier sequence.
void Store::Seed(int64_t now_ms) {
  for (auto& m : objects) m.clear();
  attachments.clear();
  requests.clear();
  pending_power.clear();
  ipv4_next = ipv6_next = mac_next = 1;
  auto put = [&](Kind kind, Json props) {
    // The UUID is copied out first because the next line moves `props` away. The empty request
    // UUID stored there means a seeded object is never in provisioning.
    std::string uuid = props["object_uuid"].get<std::string>();
    of(kind)[uuid] = Object{std::move(props), now_ms, ""};
  };
  put(Kind::kLocation, Location(kDefaultLocation, "de/fra", "fra", "de", now_ms));
  put(Kind::kLocation, Location(kSecondLocation, "nl/ams", "ams", "nl", now_ms));
  std::string t = FormatTime(now_ms);
  put(Kind::kNetwork, Json{{"location_country", "de"},
                           {"location_uuid", kDefaultLocation},
                           {"public_net", true},
                           {"object_uuid", kPublicNetwork},
                           {"network_type", "network"},
                           {"name", "Public Network"},
                           {"status", "active"},
                           {"create_time", t},
                           {"l2security", false},
                           {"change_time", t},
                           {"location_iata", "fra"},
                           {"location_name", "de/fra"},
                           {"delete_block", true},
                           {"labels", Json::array()}});
  put(Kind::kTemplate,
      Template(kUbuntuTemplate, "Ubuntu 22.04 LTS", "ubuntu", "22.04", "linux", 0, now_ms));
  put(Kind::kTemplate, Template(kDebianTemplate, "Debian 12", "debian", "12", "linux", 0, now_ms));
  put(Kind::kTemplate, Template(kRockyTemplate, "Rocky Linux 9", "rocky", "9", "linux", 0, now_ms));
  put(Kind::kTemplate, Template(kWindowsTemplate, "Windows Server 2022", "windows", "2022",
                                "windows", 15010, now_ms));
  put(Kind::kIsoimage,
      Json{{"object_uuid", kDebianIso},
           {"name", "Debian 12 netinst"},
           {"source_url", "https://cdimage.debian.org/debian-cd/debian-12-amd64-netinst.iso"},
           {"status", "active"},
           {"private", false},
           {"location_uuid", kDefaultLocation},
           {"location_name", "de/fra"},
           {"location_iata", "fra"},
           {"location_country", "de"},
           {"capacity", 1},
           {"version", "12"},
           {"description", "Debian 12 network installer"},
           {"create_time", t},
           {"change_time", t},
           {"labels", Json::array()}});
}

bool Store::RequestDone(const std::string& request_uuid, int64_t now_ms) const {
  auto it = requests.find(request_uuid);
  // An unknown request counts as done, so an object whose request record is gone does not stay in
  // provisioning.
  if (it == requests.end()) return true;
  // A stalled request stays open whatever its done time; otherwise it is done from the very
  // millisecond of done_ms.
  return !it->second.stalled && now_ms >= it->second.done_ms;
}

bool Store::Provisioning(const Object& object, int64_t now_ms) const {
  return !object.request_uuid.empty() && !RequestDone(object.request_uuid, now_ms);
}

// A change due exactly at `now_ms` is applied. Its entry is dropped even when the server no longer
// exists. erase() returns the next position, so the iterator is advanced by hand only for entries
// that stay.
void Store::Advance(int64_t now_ms) {
  for (auto it = pending_power.begin(); it != pending_power.end();) {
    if (it->second.at_ms <= now_ms) {
      if (Object* s = Find(Kind::kServer, it->first)) s->props["power"] = it->second.target;
      it = pending_power.erase(it);
    } else {
      ++it;
    }
  }
}

// Reads the stored flag without looking at pending changes; a missing server, or one without a
// boolean "power", counts as off.
bool Store::Power(const std::string& server_uuid) const {
  const Object* s = Find(Kind::kServer, server_uuid);
  return s != nullptr && Flag(s->props, "power");
}

// For kServer the UUID is matched against the server side and everything attached to it is listed;
// for other kinds both kind and UUID must match the object side. The pointers lead into the
// `attachments` vector, so use them before anything is added to it or removed. The order is that
// of attaching.
std::vector<const Attachment*> Store::AttachmentsOf(Kind kind, const std::string& uuid) const {
  std::vector<const Attachment*> out;
  for (const Attachment& a : attachments) {
    if ((kind == Kind::kServer && a.server_uuid == uuid) ||
        (a.kind == kind && a.object_uuid == uuid)) {
      out.push_back(&a);
    }
  }
  return out;
}

const Attachment* Store::FindAttachment(Kind kind, const std::string& server_uuid,
                                        const std::string& object_uuid) const {
  for (const Attachment& a : attachments) {
    if (a.kind == kind && a.server_uuid == server_uuid && a.object_uuid == object_uuid) return &a;
  }
  return nullptr;
}

// Links go together with the object, so no relation is left naming it. `uuid` is a reference still
// needed after the attachments are changed, so it must not refer to a string inside one of them;
// pass a copy in that case.
void Store::Erase(Kind kind, const std::string& uuid) {
  std::erase_if(attachments, [&](const Attachment& a) {
    return (kind == Kind::kServer && a.server_uuid == uuid) ||
           (a.kind == kind && a.object_uuid == uuid);
  });
  if (kind == Kind::kServer) pending_power.erase(uuid);
  of(kind).erase(uuid);
}

namespace {

// --- the entries of the relations between servers and what they take ---

Json StorageOnServer(const Attachment& a, const Json& p) {
  // What belongs to the link (slot, boot flag, time) comes from the attachment, what belongs to
  // the storage from its record. The latter is read through the kind-checking helpers, so an odd
  // or empty record gives "" and 0 rather than an exception.
  return Json{{"object_uuid", a.object_uuid},
              {"object_name", Str(p, "name")},
              {"capacity", Int(p, "capacity")},
              {"storage_type", Str(p, "storage_type")},
              {"target", 0},
              {"lun", a.slot},
              {"controller", 0},
              {"create_time", FormatTime(a.created_ms)},
              {"bootdevice", a.bootdevice},
              {"bus", 0},
              {"last_used_template", Str(p, "last_used_template")},
              {"license_product_no", Int(p, "license_product_no")},
              {"server_uuid", a.server_uuid}};
}

// The mirror of StorageOnServer: seen from the storage, object_uuid and object_name are those of
// the server.
Json ServerOnStorage(const Attachment& a, const std::string& name) {
  return Json{{"bootdevice", a.bootdevice},
              {"target", 0},
              {"controller", 0},
              {"bus", 0},
              {"object_uuid", a.server_uuid},
              {"lun", a.slot},
              {"create_time", FormatTime(a.created_ms)},
              {"object_name", name}};
}

// The network's UUID appears under both network_uuid and object_uuid, and the slot that a storage
// shows as "lun" is shown as "ordering".
Json NetworkOnServer(const Attachment& a, const Json& p) {
  return Json{{"l2security", Flag(p, "l2security")},
              {"server_uuid", a.server_uuid},
              {"create_time", FormatTime(a.created_ms)},
              {"public_net", Flag(p, "public_net")},
              {"firewall_template_uuid", ""},
              {"object_name", Str(p, "name")},
              {"mac", a.mac},
              {"bootdevice", a.bootdevice},
              {"partner_uuid", ""},
              {"ordering", a.slot},
              {"firewall", ""},
              {"network_type", Str(p, "network_type")},
              {"network_uuid", a.object_uuid},
              {"object_uuid", a.object_uuid}};
}

// Here object_uuid is the server, while network_uuid still names the network.
Json ServerOnNetwork(const Attachment& a, const std::string& name) {
  return Json{{"object_uuid", a.server_uuid},  {"mac", a.mac},
              {"bootdevice", a.bootdevice},    {"create_time", FormatTime(a.created_ms)},
              {"l3security", Json::array()},   {"object_name", name},
              {"network_uuid", a.object_uuid}, {"ordering", a.slot}};
}

Json IpOnServer(const Attachment& a, const Json& p) {
  return Json{{"server_uuid", a.server_uuid}, {"create_time", FormatTime(a.created_ms)},
              {"prefix", Str(p, "prefix")},   {"family", Int(p, "family")},
              {"object_uuid", a.object_uuid}, {"ip", Str(p, "ip")}};
}

// Unlike the other server-side mirrors, this entry names the server with server_uuid and
// server_name, not with object_uuid and object_name.
Json ServerOnIp(const Attachment& a, const std::string& name) {
  return Json{{"create_time", FormatTime(a.created_ms)},
              {"server_name", name},
              {"server_uuid", a.server_uuid}};
}

Json IsoimageOnServer(const Attachment& a, const Json& p) {
  return Json{{"object_uuid", a.object_uuid},
              {"object_name", Str(p, "name")},
              {"private", Flag(p, "private")},
              {"create_time", FormatTime(a.created_ms)}};
}

Json ServerOnIsoimage(const Attachment& a, const std::string& name) {
  return Json{{"object_uuid", a.server_uuid},
              {"object_name", name},
              {"create_time", FormatTime(a.created_ms)}};
}

// The entries describing the servers `uuid` (of `kind`) is attached to.
Json ServersOf(const Store& store, Kind kind, const std::string& uuid) {
  // `kind` must be one that servers take: its `attachable` is used without a null test, and for
  // kServer it is null. A server missing from the store is still listed, with an empty name.
  Json list = Json::array();
  for (const Attachment* a : store.AttachmentsOf(kind, uuid)) {
    const Object* s = store.Find(Kind::kServer, a->server_uuid);
    list.push_back(Info(kind).attachable->object_side(*a, s ? Str(s->props, "name") : ""));
  }
  return list;
}

// --- the members each kind's record gets when rendered ---

void RenderServer(const Store& store, const std::string& uuid, int64_t minutes, Json& r) {
  int64_t cores = Int(r, "cores");
  int64_t memory = Int(r, "memory");
  // With cores 2, memory 4 and 60 minutes: (0.0016 + 0.0016) * 60 = 0.192, and the counters below
  // become 240 for memory and 120 for cores.
  r["current_price"] =
      RoundPrice((static_cast<double>(cores) * 0.0008 + static_cast<double>(memory) * 0.0004) *
                 static_cast<double>(minutes));
  r["usage_in_minutes_memory"] = memory * minutes;
  r["usage_in_minutes_cores"] = cores * minutes;
  // The lists in the platform's (alphabetical) order, each present when empty.
  std::vector<const char*> keys;
  for (Kind k : AttachableKinds()) keys.push_back(Info(k).attachable->relation);
  // Wrapping one side in string_view compares the text; two bare pointers would be ordered by
  // address.
  std::sort(keys.begin(), keys.end(),
            [](const char* a, const char* b) { return std::string_view(a) < b; });
  // Each list is created before the loop fills it, so a server with nothing attached still answers
  // with empty arrays.
  Json rel = Json::object();
  for (const char* key : keys) rel[key] = Json::array();
  // Stands in for the record of an attached object that is not in the store, so its entry is still
  // written, with blank members. Being const like `o->props`, it lets the conditional below pick a
  // reference instead of copying a record.
  const Json empty = Json::object();
  for (const Attachment* a : store.AttachmentsOf(Kind::kServer, uuid)) {
    const Object* o = store.Find(a->kind, a->object_uuid);
    const Attachable& how = *Info(a->kind).attachable;
    rel[how.relation].push_back(how.server_side(*a, o ? o->props : empty));
  }
  r["relations"] = std::move(rel);
}

// Price follows capacity alone: 10 for 60 minutes gives a usage of 600 and a price of 0.006.
void RenderStorage(const Store& store, const std::string& uuid, int64_t minutes, Json& r) {
  int64_t capacity = Int(r, "capacity");
  r["usage_in_minutes"] = capacity * minutes;
  r["current_price"] =
      RoundPrice(static_cast<double>(capacity) * 0.00001 * static_cast<double>(minutes));
  r["snapshots"] = Json::array();
  r["relations"] = Json{{"servers", ServersOf(store, Kind::kStorage, uuid)},
                        {"snapshot_schedules", Json::array()}};
}

// Networks get relations but neither usage nor price; the unnamed minutes parameter is there to
// fit KindInfo::render.
void RenderNetwork(const Store& store, const std::string& uuid, int64_t, Json& r) {
  r["relations"] =
      Json{{"vlans", Json::array()}, {"servers", ServersOf(store, Kind::kNetwork, uuid)}};
}

void RenderIp(const Store& store, const std::string& uuid, int64_t minutes, Json& r) {
  // Stored as a floating-point number, so it is written as 60.0, where the counters of servers and
  // storages are integers.
  r["usage_in_minutes"] = static_cast<double>(minutes);
  // Only family 4 costs anything: 60 minutes give 0.0012. Another family, or a record without one,
  // gives 0.
  r["current_price"] =
      RoundPrice((Int(r, "family") == 4 ? 0.00002 : 0.0) * static_cast<double>(minutes));
  r["relations"] = Json{{"loadbalancers", Json::array()},
                        {"servers", ServersOf(store, Kind::kIp, uuid)},
                        {"public_ips", Json::array()},
                        {"storages", Json::array()}};
}

void RenderIsoimage(const Store& store, const std::string& uuid, int64_t, Json& r) {
  r["relations"] = Json{{"servers", ServersOf(store, Kind::kIsoimage, uuid)}};
}

// relation, uuid_key, bootdevice, needs_stop, exclusive, located, mac, entries
constexpr Attachable kStorageOnServers{
    "storages", "storage_uuid", true, true, true, true, false, StorageOnServer, ServerOnStorage};
// Not exclusive, so several servers can share a network, and the one kind whose attachments carry
// a MAC address.
constexpr Attachable kNetworkOnServers{
    "networks", "network_uuid", true, true, false, true, true, NetworkOnServer, ServerOnNetwork};
// Bound to a stopped server and to one server at a time like a storage, but without a boot flag.
constexpr Attachable kIpOnServers{"public_ips", "ipaddr_uuid", false,      true,      true,
                                  true,         false,         IpOnServer, ServerOnIp};
// An ISO image is changed while the server runs, and shared by any.
constexpr Attachable kIsoimageOnServers{"isoimages",     "isoimage_uuid", false, false,
                                        false,           false,           false, IsoimageOnServer,
                                        ServerOnIsoimage};

// A null render function leaves the stored members as they are, apart from the status that Render
// adjusts. A null last member keeps the kind out of AttachableKinds().
constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {Kind::kServer, "servers", "server", "server", RenderServer, nullptr},
    {Kind::kStorage, "storages", "storage", "storage", RenderStorage, &kStorageOnServers},
    {Kind::kNetwork, "networks", "network", "network", RenderNetwork, &kNetworkOnServers},
    {Kind::kIp, "ips", "ip", "IP address", RenderIp, &kIpOnServers},
    {Kind::kSshkey, "sshkeys", "sshkey", "SSH key", nullptr, nullptr},
    {Kind::kTemplate, "templates", "template", "template", nullptr, nullptr},
    {Kind::kIsoimage, "isoimages", "isoimage", "ISO image", RenderIsoimage, &kIsoimageOnServers},
    {Kind::kLocation, "locations", "location", "location", nullptr, nullptr},
}};

// Each row at its kind's place, so that Info() is an index.
constexpr bool RowsInKindOrder() {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    // A row left out at the end would be filled with zeros, which reads as kServer and a null
    // collection. The null test matters too because KindFromCollection compares that pointer as
    // text.
    if (kKinds[i].kind != static_cast<Kind>(i) || kKinds[i].collection == nullptr) return false;
  }
  return true;
}
static_assert(RowsInKindOrder(), "kKinds needs one row per Kind, in the order of Kind");

}  // namespace

// The index is not checked, so `kind` must be one of the enumerators. The reference stays valid
// for the whole run.
const KindInfo& Info(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

// The match is exact and on the plural path segment: "servers" is found, "server" and "Servers"
// are not.
std::optional<Kind> KindFromCollection(std::string_view collection) {
  for (const KindInfo& k : kKinds) {
    if (collection == k.collection) return k.kind;
  }
  return std::nullopt;
}

const std::vector<Kind>& AttachableKinds() {
  // Built on the first call and then shared; C++ makes this initialisation happen once even with
  // several threads. The order of Kind follows from the order of the rows.
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (const KindInfo& k : kKinds) {
      if (k.attachable) out.push_back(k.kind);
    }
    return out;
  }();
  return kinds;
}

Json Store::Render(Kind kind, const Object& object, int64_t now_ms) const {
  Json r = object.props;
  // Only a record that has a status gets this one. It is set on the copy, so the stored status
  // shows again once the request is done.
  if (r.contains("status") && Provisioning(object, now_ms)) r["status"] = "in-provisioning";
  // The UUID comes from the record's own object_uuid, not from the map key; the two must agree for
  // the attachments to be found.
  if (const auto render = Info(kind).render)
    render(*this, Str(r, "object_uuid"), Minutes(object, now_ms), r);
  return r;
}

}  // namespace nv::emulator
