/*
 * Checks configuration values before they reach the platform: fixed word lists, UUIDs, names and
 * SSH public keys. Each validator returns a result whose error list is empty when the value is
 * accepted, and messages are built from the same lists and limits that the checks use. The UUID
 * validators share IsUuid and NotUuid. The key check is the longest path: it splits the line into
 * words, decodes the start of the base64 body and compares the type found there with the one
 * written in front. Nothing is kept between calls except constant lists.
 */
#include "norvane/validators.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "norvane/common.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace nv::norvane {
namespace {

std::string Join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

bool InList(const std::string& value, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The initialisation of a local static is thread-safe in C++. The other lists work the
// same way.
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

// Compares whole strings with letter case, so q35 passes and Q35 does not; an empty string is
// refused too. The zone and storage type checks follow the same pattern.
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

bool IsUuid(std::string_view text) {
  // Only the length of 36 and the places of the dashes matter; each x stands for a hexadecimal
  // digit in either letter case.
  static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == '-') {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

schema::ValidationResult ValidateName(const schema::Value& value, std::string_view key) {
  schema::ValidationResult result;
  const std::string& v = value.AsString();
  // Uses RuneCount because size() would count the bytes of the UTF-8 text. A name of exactly
  // kMaxNameLength characters passes, and so does an empty one, which ValidateNonEmptyName
  // handles.
  if (const size_t n = nv::RuneCount(v); n > kMaxNameLength) {
    result.errors.push_back(
        fmt::format("{}: {} is {} characters long; the platform allows at most {}", key,
                    nv::GoQuote(v), n, kMaxNameLength));
  }
  return result;
}

schema::ValidationResult ValidateNonEmptyName(const schema::Value& value, std::string_view key) {
  // An empty name stops here, so the length check runs only on a name that has content.
  schema::ValidationResult result = schema::NoZeroValues()(value, key);
  if (!result.errors.empty()) return result;
  return ValidateName(value, key);
}

namespace {

std::string NotUuid(std::string_view key, const std::string& v) {
  return fmt::format("{}: {} is not a UUID (8-4-4-4-12 hexadecimal digits, such as {})", key,
                     nv::GoQuote(v), kDefaultLocationUuid);
}

}  // namespace

schema::ValidationResult ValidateUuid(const schema::Value& value, std::string_view key) {
  schema::ValidationResult result;
  if (!IsUuid(value.AsString())) result.errors.push_back(NotUuid(key, value.AsString()));
  return result;
}

// For attributes where an empty string is a legal value; anything else must be a full UUID.
schema::ValidationResult ValidateUuidOrEmpty(const schema::Value& value, std::string_view key) {
  if (value.AsString().empty()) return {};
  return ValidateUuid(value, key);
}

schema::ValidationResult ValidateUuids(const schema::Value& value, std::string_view key) {
  schema::ValidationResult result;
  const std::vector<schema::Value>& items = value.AsElements();
  // Goes through the whole list instead of stopping at the first bad element. Each error carries
  // the index counted from 0, so a bad second element of sshkeys is reported as sshkeys[1].
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].IsNull() || !IsUuid(items[i].AsString())) {
      result.errors.push_back(NotUuid(fmt::format("{}[{}]", key, i), items[i].AsString()));
    }
  }
  return result;
}

namespace {

// The key types the platform accepts, as their first word and the type
// name inside their body.
const std::vector<std::string>& SshKeyTypes() {
  static const std::vector<std::string> kTypes = {"ssh-ed25519",
                                                  "ssh-rsa",
                                                  "ssh-dss",
                                                  "ecdsa-sha2-nistp256",
                                                  "ecdsa-sha2-nistp384",
                                                  "ecdsa-sha2-nistp521",
                                                  "sk-ssh-ed25519@openssh.com",
                                                  "sk-ecdsa-sha2-nistp256@openssh.com"};
  return kTypes;
}

// Gives the 6-bit value of a character in the standard base64 alphabet: b is 1 + 26 = 27 and 0 is
// 52. Anything else, the padding sign included, gives -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The first `want` bytes that `body` encodes (fewer when it is shorter).
std::string Base64Prefix(std::string_view body, size_t want) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : body) {
    const int d = Base64Digit(c);
    // The padding sign has no digit value, so decoding ends there, as it does once enough bytes
    // are out.
    if (d < 0 || out.size() >= want) break;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    held += 6;
    // Four digits make three bytes: held goes 6, then 12 down to 4, 10 down to 2, and 8 down to 0.
    // Old bits shifted out at the top of the unsigned word do no harm, because only the lowest
    // held bits are still needed.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

// The words of `line`, split at runs of blanks.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // The test keeps a run of blanks from producing empty words. The clear is needed because a
      // moved-from string has no guaranteed content.
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Why `line` is no public key, or "" when it is one.
std::string SshKeyProblem(std::string_view line) {
  const std::vector<std::string> words = Words(line);
  // The type must be the first word, so a line with options in front of it is refused. Words after
  // the second are the comment and are not checked.
  if (words.size() < 2) return "it is not \"<type> <base64 body> [comment]\"";
  const std::string& type = words[0];
  if (!InList(type, SshKeyTypes())) {
    return fmt::format("{} is not a key type the platform accepts ({})", nv::GoQuote(type),
                       Join(SshKeyTypes()));
  }
  const std::string& body = words[1];
  size_t pad = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '=') {
      ++pad;
      continue;
    }
    // Padding may stand only at the end: in AB=C the C comes after a padding sign and is refused.
    if (Base64Digit(c) < 0 || pad > 0) return "its body is not base64";
  }
  if (pad > 2 || body.size() < 16) return "its body is not base64 of a public key";
  // The body starts with the type again, as a length-prefixed string.
  const std::string head = Base64Prefix(body, 4 + type.size());
  // For ssh-ed25519 the type has 11 characters, so 15 bytes are wanted: a length of 11 in four
  // bytes, then the name. A body that decodes to fewer bytes falls through to the error below.
  if (head.size() == 4 + type.size()) {
    // The length is stored with its highest byte first. Casting to unsigned char first stops bytes
    // from 0x80 up from being sign-extended where char is signed.
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(head[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(head[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(head[2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(head[3]));
    // Catches a type that was swapped by hand: ssh-rsa in front of an ssh-ed25519 body compares 11
    // with 7 and fails.
    if (n == type.size() && head.substr(4) == type) return "";
  }
  return fmt::format("its body does not hold a {} key", type);
}

}  // namespace

schema::ValidationResult ValidateSshPublicKey(const schema::Value& value, std::string_view key) {
  schema::ValidationResult result;
  const std::string& v = value.AsString();
  // The cut is made at 60 bytes and may split a multi-byte character, which is why the shortened
  // text goes through ValidUtf8. The check itself has already seen the full value.
  if (std::string why = SshKeyProblem(v); !why.empty()) {
    // The key is public, but a long one is only noise in the message.
    const std::string shown = v.size() > 60 ? nv::ValidUtf8(v.substr(0, 60)) + "..." : v;
    result.errors.push_back(
        fmt::format("{}: {} is not an OpenSSH public key: {}", key, nv::GoQuote(shown), why));
  }
  return result;
}

}  // namespace nv::norvane
