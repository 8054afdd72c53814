// The storage records of the norvane API: what a read returns and what a
// create or a change sends. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nv::nvclient {

struct StorageServer {
  bool Bootdevice = false;
  int64_t Target = 0;
  int64_t Controller = 0;
  int64_t Bus = 0;
  std::string ObjectUuid;
  int64_t Lun = 0;
  std::string CreateTime;
  std::string ObjectName;
};

struct StorageSnapshot {
  std::string LastUsedTemplate;
  std::string ObjectUuid;
  std::string SchedulesSnapshotName;
  std::string SchedulesSnapshotUuid;
  int64_t ObjectCapacity = 0;
  std::string CreateTime;
  std::string ObjectName;
};

struct StorageSnapshotSchedules {
  int64_t RunInterval = 0;
  int64_t KeepSnapshots = 0;
  std::string ObjectName;
  std::string NextRuntime;
  std::string ObjectUuid;
  std::string Name;
  std::string CreateTime;
};

struct StorageRelations {
  std::vector<StorageServer> Servers;
  std::vector<StorageSnapshotSchedules> SnapshotSchedules;
};

struct StorageProperties {
  std::string ChangeTime;
  std::string LocationIata;
  std::string Status;
  int64_t LicenseProductNo = 0;
  std::string LocationCountry;
  int64_t UsageInMinutes = 0;
  std::string LastUsedTemplate;
  double CurrentPrice = 0;
  int64_t Capacity = 0;
  std::string LocationUuid;
  std::string StorageType;
  std::string ParentUuid;
  std::string Name;
  std::string LocationName;
  std::string ObjectUuid;
  std::vector<StorageSnapshot> Snapshots;
  StorageRelations Relations;
  std::vector<std::string> Labels;
  std::string CreateTime;
};

// One storage, under the key "storage".
struct Storage {
  StorageProperties Properties;
};

// The storage list, under the key "storages": object UUID -> properties.
struct Storages {
  std::map<std::string, StorageProperties> List;
};

// The template block of a create; every field is left out when empty.
struct StorageTemplate {
  std::vector<std::string> Sshkeys;
  std::string TemplateUuid;
  std::string Password;  // secret: masked in the request-body log line
  std::string PasswordType;
  std::string Hostname;
};

struct StorageCreateRequest {
  int64_t Capacity = 0;
  std::string LocationUuid;
  std::string Name;
  std::string StorageType;                  // left out when empty
  std::optional<StorageTemplate> Template;  // left out when absent
  std::vector<std::string> Labels;          // left out when empty
};

struct StorageUpdateRequest {
  std::string Name;                 // left out when empty
  std::vector<std::string> Labels;  // always sent, [] when empty
  int64_t Capacity = 0;             // left out when 0
};

}  // namespace nv::nvclient
