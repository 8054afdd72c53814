// Feeds arbitrary bytes as the bodies of API and control requests into the
// emulator in process. The first byte picks the route (and a zero byte starts
// a second request); a fresh emulator with one server and one storage answers
// each input, so inputs stay independent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator.h"
#include "json_util.h"
#include "store.h"

namespace {

using nv::emulator::Emulator;
using nv::emulator::EmulatorOptions;
using nv::emulator::HttpRequest;
using nv::emulator::Json;

struct Route {
  const char* method;
  const char* path;  // "{s}": the server, "{d}": the storage (in bodies too)
};

constexpr Route kRoutes[] = {
    {"POST", "/objects/servers"},
    {"PATCH", "/objects/servers/{s}"},
    {"PATCH", "/objects/servers/{s}/power"},
    {"PATCH", "/objects/servers/{s}/shutdown"},
    {"POST", "/objects/servers/{s}/storages"},
    {"POST", "/objects/servers/{s}/networks"},
    {"POST", "/objects/servers/{s}/ips"},
    {"POST", "/objects/servers/{s}/isoimages"},
    {"POST", "/objects/storages"},
    {"PATCH", "/objects/storages/{d}"},
    {"POST", "/objects/networks"},
    {"POST", "/objects/ips"},
    {"PATCH", "/objects/ips/{d}"},
    {"POST", "/objects/sshkeys"},
    {"PATCH", "/objects/sshkeys/{d}"},
    {"POST", "/_emulator/faults"},
    {"PATCH", "/_emulator/settings"},
    {"PUT", "/_emulator/state"},
    {"POST", "/_emulator/objects/templates"},
    {"PATCH", "/_emulator/objects/storages/{d}"},
    {"PATCH", "/_emulator/requests/{d}"},
    {"GET", "/objects/servers"},
};

std::string Fill(std::string path, const std::string& server, const std::string& storage) {
  for (auto [mark, value] :
       {std::pair<std::string, std::string>{"{s}", server}, {"{d}", storage}}) {
    size_t at = path.find(mark);
    if (at != std::string::npos) path.replace(at, mark.size(), value);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  EmulatorOptions o;
  o.user_uuid = "u";
  o.token = "t";
  o.hooks.now_ms = [] { return int64_t{1'800'000'000'000}; };
  o.hooks.sleep = [](std::chrono::milliseconds) {};
  Emulator emu(o);
  auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.user_id = "u";
    r.token = "t";
    return emu.Handle(r);
  };
  Json sbody{{"capacity", 10}, {"location_uuid", nv::emulator::kDefaultLocation}, {"name", "d"}};
  std::string storage =
      nv::emulator::ParseJson(call("POST", "/objects/storages", sbody.dump()).body)
          .value_or(Json::object())
          .value("object_uuid", "");
  Json vbody{{"name", "s"},
             {"memory", 1},
             {"cores", 1},
             {"location_uuid", nv::emulator::kDefaultLocation}};
  std::string server = nv::emulator::ParseJson(call("POST", "/objects/servers", vbody.dump()).body)
                           .value_or(Json::object())
                           .value("server_uuid", "");
  // A zero byte splits the input into two requests, so that a change made
  // through one route (the control path, say) meets the handlers of another.
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0', 1);
  std::string first = input.substr(0, split);
  std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);
  for (const std::string& part : {first, second}) {
    if (part.empty()) continue;
    const Route& route =
        kRoutes[static_cast<unsigned char>(part[0]) % (sizeof kRoutes / sizeof kRoutes[0])];
    call(route.method, Fill(route.path, server, storage), Fill(part.substr(1), server, storage));
  }
  // The answer to every later read must still be well-formed JSON.
  for (const char* list :
       {"/objects/servers", "/objects/storages", "/_emulator/journal", "/_emulator/state"}) {
    auto r = call("GET", list, "");
    if (!nv::emulator::ParseJson(r.body)) __builtin_trap();
  }
  return 0;
}
