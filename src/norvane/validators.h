// The norvane provider's own validation functions: values that the platform
// accepts only from a fixed list (hardware profiles, availability zones,
// storage classes). Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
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

// The platform's limits, checked before any request so that a mistake
// fails the plan instead of the apply. Each error names the attribute and
// quotes the value.

// The longest name the platform keeps, in characters (code points).
inline constexpr size_t kMaxNameLength = 64;

// Whether `text` is an object UUID: 8-4-4-4-12 hexadecimal digits.
bool IsUuid(std::string_view text);

// A name of at most 64 characters (not bytes: "ü" counts once).
schema::ValidationResult ValidateName(const schema::Value& value, std::string_view key);
// A name that is also not empty.
schema::ValidationResult ValidateNonEmptyName(const schema::Value& value, std::string_view key);
// An object UUID.
schema::ValidationResult ValidateUuid(const schema::Value& value, std::string_view key);
// An object UUID, or "" for none (an attachment the user leaves empty).
schema::ValidationResult ValidateUuidOrEmpty(const schema::Value& value, std::string_view key);
// A list or set of object UUIDs; each error names the element's position.
schema::ValidationResult ValidateUuids(const schema::Value& value, std::string_view key);
// One OpenSSH public key as an authorized_keys line holds it: a key type
// the platform knows, then the base64 body, whose own first field names the
// same type, then an optional comment.
schema::ValidationResult ValidateSshPublicKey(const schema::Value& value, std::string_view key);

}  // namespace nv::norvane
