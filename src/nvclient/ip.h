// The IP-address records of the norvane API (IPv4 and IPv6 alike): what a
// read returns and what a create or a change sends. Plain values; safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nvclient/server.h"

namespace nv::nvclient {

struct IpLoadbalancer {
  std::string CreateTime;
  std::string LoadbalancerName;
  std::string LoadbalancerUuid;
};

struct IpServer {
  std::string CreateTime;
  std::string ServerName;
  std::string ServerUuid;
};

struct IpRelations {
  std::vector<IpLoadbalancer> Loadbalancers;
  std::vector<IpServer> Servers;
  std::vector<ServerIp> PublicIps;
  std::vector<ServerStorage> Storages;
};

struct IpProperties {
  std::string Name;
  std::string LocationCountry;
  std::string LocationUuid;
  std::string ObjectUuid;
  std::string ReverseDns;
  int64_t Family = 0;
  std::string Status;
  std::string CreateTime;
  bool Failover = false;
  std::string ChangeTime;
  std::string LocationIata;
  std::string LocationName;
  std::string Prefix;
  std::string Ip;
  bool DeleteBlock = false;
  double UsagesInMinutes = 0;
  double CurrentPrice = 0;
  std::vector<std::string> Labels;
  IpRelations Relations;
};

// One address, under the key "ip".
struct Ip {
  IpProperties Properties;
};

// The address list, under the key "ips": object UUID -> properties.
struct Ips {
  std::map<std::string, IpProperties> List;
};

struct IpCreateRequest {
  std::string Name;  // left out when empty
  int64_t Family = 0;
  std::string LocationUuid;
  bool Failover = false;            // only true is sent
  std::string ReverseDns;           // left out when empty
  std::vector<std::string> Labels;  // left out when empty
};

// The address create's answer (in place of CreateResponse).
struct IpCreateResponse {
  std::string RequestUuid;
  std::string ObjectUuid;
  std::string Prefix;
  std::string Ip;
};

struct IpUpdateRequest {
  std::string Name;                 // left out when empty
  bool Failover = false;            // always sent
  std::string ReverseDns;           // left out when empty
  std::vector<std::string> Labels;  // always sent, [] when empty
};

}  // namespace nv::nvclient
