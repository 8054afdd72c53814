// The network records of the norvane API: what a read returns and what a
// create or a change sends. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nv::nvclient {

struct NetworkVlan {
  int64_t Vlan = 0;
  std::string TenantName;
  std::string TenantUuid;
};

struct NetworkServer {
  std::string ObjectUuid;
  std::string Mac;
  bool Bootdevice = false;
  std::string CreateTime;
  std::vector<std::string> L3security;
  std::string ObjectName;
  std::string NetworkUuid;
  int64_t Ordering = 0;
};

struct NetworkRelations {
  std::vector<NetworkVlan> Vlans;
  std::vector<NetworkServer> Servers;
};

struct NetworkProperties {
  std::string LocationCountry;
  std::string LocationUuid;
  bool PublicNet = false;
  std::string ObjectUuid;
  std::string NetworkType;
  std::string Name;
  std::string Status;
  std::string CreateTime;
  bool L2Security = false;
  std::string ChangeTime;
  std::string LocationIata;
  std::string LocationName;
  bool DeleteBlock = false;
  std::vector<std::string> Labels;
  NetworkRelations Relations;
};

// One network, under the key "network".
struct Network {
  NetworkProperties Properties;
};

// The network list, under the key "networks": object UUID -> properties.
struct Networks {
  std::map<std::string, NetworkProperties> List;
};

struct NetworkCreateRequest {
  std::string Name;
  std::vector<std::string> Labels;  // left out when empty
  std::string LocationUuid;
  bool L2Security = false;  // only true is sent
};

struct NetworkUpdateRequest {
  std::string Name;                 // left out when empty
  std::vector<std::string> Labels;  // always sent, [] when empty
  bool L2Security = false;          // always sent
};

}  // namespace nv::nvclient
