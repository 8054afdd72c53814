// The emulated platform's objects: records per kind keyed by UUID, the
// attachments between servers and the objects tied to them, the asynchronous
// requests and pending power changes; with the seeded start state, the
// rendering of records as the API answers them, and the state document that a
// state file holds. Not thread-safe: the Emulator guards it with one mutex.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace nv::emulator {

enum class Kind { kServer, kStorage, kNetwork, kIp, kSshkey, kTemplate, kIsoimage, kLocation };
inline constexpr size_t kKindCount = 8;

struct Store;
struct Object;
struct Attachment;

// How servers take objects of a kind (its server sub-path is its collection:
// "/objects/servers/<uuid>/ips").
struct Attachable {
  const char* relation;  // the list in a server's record and create body: "public_ips"
  const char* uuid_key;  // the object's UUID in a create body's entry: "ipaddr_uuid"
  bool bootdevice;       // an entry carries a boot flag
  bool needs_stop;       // attached and detached only while the server is off
  bool exclusive;        // attached to one server at most
  bool located;          // only in the server's location (a public network is everywhere)
  bool mac;              // each attachment gets a MAC address
  // The entry describing the object in the server's relations (`props`: the
  // object's stored members), and the one describing the server in the
  // object's relations.
  Json (*server_side)(const Attachment& a, const Json& props);
  Json (*object_side)(const Attachment& a, const std::string& server_name);
};

// Everything the store knows of one kind: one row per Kind (store.cc), so a
// new kind is a row there and its handlers (api_objects.cc).
struct KindInfo {
  Kind kind;
  const char* collection;  // path segment and list key: "servers"
  const char* single;      // wrapper key of one record: "server"
  const char* noun;        // for messages: "server"
  // Adds the members the API computes (usage, prices, relations) to the
  // stored ones in `record`; nullptr: none. `minutes`: since its create.
  void (*render)(const Store& store, const std::string& uuid, int64_t minutes, Json& record);
  const Attachable* attachable;  // nullptr: no server takes it
};
const KindInfo& Info(Kind kind);
std::optional<Kind> KindFromCollection(std::string_view collection);
// The kinds servers take, in the order of Kind.
const std::vector<Kind>& AttachableKinds();

// Seeded objects that tests and users may rely on.
inline constexpr const char* kDefaultLocation = "45ed677b-3702-4b36-be2a-a2eab9827950";
inline constexpr const char* kSecondLocation = "9bd3f1c6-3c1b-4b79-8c53-5a2e0cfa6e41";
inline constexpr const char* kPublicNetwork = "2c8a1f0e-7b53-4d6e-9a41-0f3c5e8d2b17";
inline constexpr const char* kUbuntuTemplate = "4db64bfc-9fb2-4976-80b5-94ff43b1233a";
inline constexpr const char* kDebianTemplate = "e8d3b2a1-5c4f-4e6d-8b7a-1f2e3d4c5b6a";
inline constexpr const char* kRockyTemplate = "7a1c9e2f-3b4d-4c5e-9f6a-8b7c6d5e4f3a";
inline constexpr const char* kWindowsTemplate = "c3b2a1f0-e9d8-4c7b-a6f5-e4d3c2b1a0f9";
inline constexpr const char* kDebianIso = "5f2e8d1c-4b3a-4f9e-8d7c-6b5a4f3e2d1c";

// Members of stored records read without trusting their kind: a record
// changed through the control path may hold anything. A member that is
// missing or of another kind yields `fallback`.
std::string PropString(const Json& props, const char* key, const std::string& fallback = "");
int64_t PropInt(const Json& props, const char* key, int64_t fallback = 0);
bool PropBool(const Json& props, const char* key, bool fallback = false);

struct Object {
  Json props;                // the stored members, in record order
  int64_t created_ms = 0;    // for usage counters and prices
  std::string request_uuid;  // the create's request; "" for seeded objects
};

struct Attachment {
  Kind kind = Kind::kStorage;  // kind of the attached object
  std::string server_uuid;
  std::string object_uuid;
  bool bootdevice = false;
  int64_t slot = 0;  // LUN of a storage, interface order of a network
  std::string mac;   // networks only
  int64_t created_ms = 0;
};

struct ApiRequestRecord {
  std::string object_uuid;
  int64_t created_ms = 0;
  int64_t done_ms = 0;   // done from this time on, unless stalled
  bool stalled = false;  // never done (fault injection)
};

struct PendingPower {
  bool target = false;
  int64_t at_ms = 0;
};

struct Store {
  std::array<std::map<std::string, Object>, kKindCount> objects;
  std::vector<Attachment> attachments;  // in the order they were made
  std::map<std::string, ApiRequestRecord> requests;
  std::map<std::string, PendingPower> pending_power;  // by server UUID
  uint64_t ipv4_next = 1;
  uint64_t ipv6_next = 1;
  uint64_t mac_next = 1;
  std::mt19937_64 rng{std::random_device{}()};

  std::map<std::string, Object>& of(Kind kind) { return objects[static_cast<size_t>(kind)]; }
  const std::map<std::string, Object>& of(Kind kind) const {
    return objects[static_cast<size_t>(kind)];
  }
  Object* Find(Kind kind, const std::string& uuid);
  const Object* Find(Kind kind, const std::string& uuid) const;

  // Replaces everything with the seeded start state.
  void Seed(int64_t now_ms);
  std::string NewUuid();
  std::string NewToken();  // 32 hex characters

  bool RequestDone(const std::string& request_uuid, int64_t now_ms) const;
  // True while the object's create request is not done.
  bool Provisioning(const Object& object, int64_t now_ms) const;
  // Applies power changes that are due.
  void Advance(int64_t now_ms);
  bool Power(const std::string& server_uuid) const;

  // The record as the API answers it (stored members, status, usage,
  // prices and relations from both sides).
  Json Render(Kind kind, const Object& object, int64_t now_ms) const;

  // Every attachment of `object_uuid` (of any kind) or of `server_uuid`.
  std::vector<const Attachment*> AttachmentsOf(Kind kind, const std::string& object_uuid) const;
  const Attachment* FindAttachment(Kind kind, const std::string& server_uuid,
                                   const std::string& object_uuid) const;
  // Removes the object and every attachment it takes part in.
  void Erase(Kind kind, const std::string& uuid);

  // The state document of a state file, and back; FromState rejects any
  // document it cannot use whole, with a message.
  Json ToState() const;
  static std::optional<Store> FromState(const Json& state, std::string* error);
};

}  // namespace nv::emulator
