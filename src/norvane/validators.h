// The norvane provider's own validation functions: values that the platform
// accepts only from a fixed list (hardware profiles, availability zones,
// storage classes). Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"

namespace nv::norvane {

// The accepted values, in the order the error messages list them.
const std::vector<std::string>& HardwareProfiles();
const std::vector<std::string>& AvailabilityZones();
const std::vector<std::string>& StorageTypes();

// Each accepts a value equal, byte for byte, to one entry of its list and
// otherwise returns one error naming the value and listing the entries
// joined with ",". They never warn and ignore the attribute name.
schema::ValidationResult ValidateHardwareProfile(const schema::Value& value, std::string_view key);
schema::ValidationResult ValidateAvailabilityZone(const schema::Value& value, std::string_view key);
schema::ValidationResult ValidateStorageType(const schema::Value& value, std::string_view key);

}  // namespace nv::norvane
