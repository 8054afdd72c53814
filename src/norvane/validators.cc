#include "norvane/validators.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace nv::norvane {
namespace {

std::string Join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

bool InList(const std::string& value, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

const std::vector<std::string>& HardwareProfiles() {
  static const std::vector<std::string> kProfiles = {
      "default", "legacy", "nested", "cisco_csr", "sophos_utm", "f5_bigip", "q35"};
  return kProfiles;
}

const std::vector<std::string>& AvailabilityZones() {
  static const std::vector<std::string> kZones = {"a", "b"};
  return kZones;
}

const std::vector<std::string>& StorageTypes() {
  static const std::vector<std::string> kTypes = {"vol_base", "vol_fast", "vol_peak"};
  return kTypes;
}

schema::ValidationResult ValidateHardwareProfile(const schema::Value& value,
                                                 std::string_view /*key*/) {
  schema::ValidationResult result;
  const std::string& v = value.AsString();
  if (!InList(v, HardwareProfiles())) {
    result.errors.push_back(
        fmt::format("{} is not a valid hardware profile. Valid hardware profiles are: {}", v,
                    Join(HardwareProfiles())));
  }
  return result;
}

schema::ValidationResult ValidateAvailabilityZone(const schema::Value& value,
                                                  std::string_view /*key*/) {
  schema::ValidationResult result;
  const std::string& v = value.AsString();
  if (!InList(v, AvailabilityZones())) {
    result.errors.push_back(
        fmt::format("{} is not a valid availability zone. Valid availability zones are: {}", v,
                    Join(AvailabilityZones())));
  }
  return result;
}

schema::ValidationResult ValidateStorageType(const schema::Value& value, std::string_view /*key*/) {
  schema::ValidationResult result;
  const std::string& v = value.AsString();
  if (!InList(v, StorageTypes())) {
    result.errors.push_back(fmt::format("{} is not a valid storage type. Valid types are: {}", v,
                                        Join(StorageTypes())));
  }
  return result;
}

}  // namespace nv::norvane
