// The server records of the norvane API: what a read returns and what a
// create or a change sends. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nv::nvclient {

struct ServerStorage {
  std::string ObjectUuid;
  std::string ObjectName;
  int64_t Capacity = 0;
  std::string StorageType;
  int64_t Target = 0;
  int64_t Lun = 0;
  int64_t Controller = 0;
  std::string CreateTime;
  bool BootDevice = false;
  int64_t Bus = 0;
  std::string LastUsedTemplate;
  int64_t LicenseProductNo = 0;
  std::string ServerUuid;
};

struct ServerNetwork {
  bool L2security = false;
  std::string ServerUuid;
  std::string CreateTime;
  bool PublicNet = false;
  std::string FirewallTemplateUuid;
  std::string ObjectName;
  std::string Mac;
  bool BootDevice = false;
  std::string PartnerUuid;
  int64_t Ordering = 0;
  std::string Firewall;
  std::string NetworkType;
  std::string NetworkUuid;
  std::string ObjectUuid;
};

struct ServerIp {
  std::string ServerUuid;
  std::string CreateTime;
  std::string Prefix;
  int64_t Family = 0;
  std::string ObjectUuid;
  std::string Ip;
};

struct ServerIsoImage {
  std::string ObjectUuid;
  std::string ObjectName;
  bool Private = false;
  std::string CreateTime;
};

struct ServerRelations {
  std::vector<ServerIsoImage> IsoImages;
  std::vector<ServerNetwork> Networks;
  std::vector<ServerIp> PublicIps;
  std::vector<ServerStorage> Storages;
};

struct ServerProperties {
  std::string ObjectUuid;
  std::string Name;
  int64_t Memory = 0;
  int64_t Cores = 0;
  std::string HardwareProfile;
  std::string Status;
  std::string LocationUuid;
  bool Power = false;
  double CurrentPrice = 0;
  std::string AvailablityZone;  // [sic]: the name the callers use
  bool AutoRecovery = false;
  bool Legacy = false;
  std::string ConsoleToken;
  int64_t UsageInMinutesMemory = 0;
  int64_t UsageInMinutesCores = 0;
  std::vector<std::string> Labels;
  ServerRelations Relations;
  std::string CreateTime;  // read only to find the object of a lost create answer
};

// One server, under the key "server".
struct Server {
  ServerProperties Properties;
};

// The server list, under the key "servers": object UUID -> properties.
struct Servers {
  std::map<std::string, ServerProperties> List;
};

struct ServerCreateRequestIsoimage {
  std::string IsoimageUuid;
};

struct ServerCreateRequestNetwork {
  std::string NetworkUuid;
  bool BootDevice = false;
};

struct ServerCreateRequestIp {
  std::string IpaddrUuid;
};

struct ServerCreateRequestStorage {
  std::string StorageUuid;
  bool BootDevice = false;
};

struct ServerCreateRequestRelations {
  std::vector<ServerCreateRequestIsoimage> IsoImages;
  std::vector<ServerCreateRequestNetwork> Networks;
  std::vector<ServerCreateRequestIp> PublicIps;
  std::vector<ServerCreateRequestStorage> Storages;
};

struct ServerCreateRequest {
  std::string Name;
  int64_t Memory = 0;
  int64_t Cores = 0;
  std::string LocationUuid;
  std::string HardwareProfile;      // left out when empty
  std::string AvailablityZone;      // left out when empty
  std::vector<std::string> Labels;  // left out when empty
  ServerCreateRequestRelations Relations;
};

struct ServerUpdateRequest {
  std::string Name;                 // left out when empty
  std::string AvailablityZone;      // left out when empty
  int64_t Memory = 0;               // left out when 0
  int64_t Cores = 0;                // left out when 0
  std::vector<std::string> Labels;  // always sent, [] when empty
};

}  // namespace nv::nvclient
