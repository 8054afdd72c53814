// Shared pieces of the API handlers (api_objects.cc, api_servers.cc).
// Not thread-safe: used with the store's lock held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "json_util.h"
#include "store.h"

namespace nv::emulator::api {

// One call being answered.
struct Call {
  Store& store;
  const HttpRequest& request;
  const ApiContext& context;
  bool mutated = false;
};

inline constexpr size_t kMaxName = 64;
inline constexpr int64_t kMaxInt = 1LL << 31;

HttpResponse NotFound(Kind kind, const std::string& uuid);
HttpResponse MethodNotAllowed(const Call& call);

// The body as a JSON object; on failure *error holds the 400 answer.
std::optional<Json> BodyObject(const Call& call, HttpResponse* error);

// Checks `field` names an existing location and copies its name, IATA code
// and country into the members of `props` that already exist.
bool ApplyLocation(const Store& store, Fields& fields, const std::string& location_uuid,
                   Json& props);

// Records a new asynchronous request for `object_uuid` and returns its UUID.
std::string NewRequest(Call& call, const std::string& object_uuid);

// {"<collection>": {uuid: record, ...}} and {"<single>": record}.
HttpResponse List(const Call& call, Kind kind);
HttpResponse One(const Call& call, Kind kind, const Object& object);

// Servers' names that `kind`/`uuid` is attached to, for refusal messages.
std::string AttachedServers(const Store& store, Kind kind, const std::string& uuid);

HttpResponse HandleServers(Call& call, const std::vector<std::string>& segments);

}  // namespace nv::emulator::api
