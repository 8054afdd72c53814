// The provider's own validation functions: a table of accepted and refused
// values with the exact messages users see.
#include "norvane/validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv::norvane {
namespace {

using Validator = schema::ValidationResult (*)(const schema::Value&, std::string_view);

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N";

struct ValidatorCase {
  const char* name;
  Validator validate;
  std::string value;
  std::string error;  // empty: accepted
};

const std::vector<ValidatorCase>& ValidatorCases() {
  static const std::vector<ValidatorCase> kCases = {
      {"profile default", ValidateHardwareProfile, "default", ""},
      {"profile legacy", ValidateHardwareProfile, "legacy", ""},
      {"profile nested", ValidateHardwareProfile, "nested", ""},
      {"profile cisco_csr", ValidateHardwareProfile, "cisco_csr", ""},
      {"profile sophos_utm", ValidateHardwareProfile, "sophos_utm", ""},
      {"profile f5_bigip", ValidateHardwareProfile, "f5_bigip", ""},
      {"profile q35", ValidateHardwareProfile, "q35", ""},
      {"profile q36", ValidateHardwareProfile, "q36",
       "q36 is not a valid hardware profile. Valid hardware profiles are: "
       "default,legacy,nested,cisco_csr,sophos_utm,f5_bigip,q35"},
      {"profile in capitals", ValidateHardwareProfile, "Q35",
       "Q35 is not a valid hardware profile. Valid hardware profiles are: "
       "default,legacy,nested,cisco_csr,sophos_utm,f5_bigip,q35"},
      {"profile with a space", ValidateHardwareProfile, "q35 ",
       "q35  is not a valid hardware profile. Valid hardware profiles are: "
       "default,legacy,nested,cisco_csr,sophos_utm,f5_bigip,q35"},
      {"profile empty", ValidateHardwareProfile, "",
       " is not a valid hardware profile. Valid hardware profiles are: "
       "default,legacy,nested,cisco_csr,sophos_utm,f5_bigip,q35"},
      {"zone a", ValidateAvailabilityZone, "a", ""},
      {"zone b", ValidateAvailabilityZone, "b", ""},
      {"zone c", ValidateAvailabilityZone, "c",
       "c is not a valid availability zone. Valid availability zones are: a,b"},
      {"zone in capitals", ValidateAvailabilityZone, "A",
       "A is not a valid availability zone. Valid availability zones are: a,b"},
      {"zone ab", ValidateAvailabilityZone, "ab",
       "ab is not a valid availability zone. Valid availability zones are: a,b"},
      {"class vol_base", ValidateStorageType, "vol_base", ""},
      {"class vol_fast", ValidateStorageType, "vol_fast", ""},
      {"class vol_peak", ValidateStorageType, "vol_peak", ""},
      {"class fast", ValidateStorageType, "fast",
       "fast is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak"},
      {"class in capitals", ValidateStorageType, "VOL_BASE",
       "VOL_BASE is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak"},
      {"class prefix", ValidateStorageType, "vol_bas",
       "vol_bas is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak"},
      {"name of 64 ASCII characters", ValidateName, std::string(64, 'n'), ""},
      {"name of 65 ASCII characters", ValidateName, std::string(65, 'n'),
       "attribute: \"" + std::string(65, 'n') +
           "\" is 65 characters long; the platform allows at most 64"},
      // Two bytes each: 64 of them are 128 bytes and still allowed.
      {"name of 64 umlauts", ValidateName, Repeat("\u00fc", 64), ""},
      {"name of 65 umlauts", ValidateName, Repeat("\u00fc", 65),
       "attribute: \"" + Repeat("\u00fc", 65) +
           "\" is 65 characters long; the platform allows at most 64"},
      {"empty name where one is optional", ValidateName, "", ""},
      {"empty name where one is required", ValidateNonEmptyName, "", "attribute must not be empty"},
      {"uuid", ValidateUuid, "45ed677b-3702-4b36-be2a-a2eab9827950", ""},
      {"uuid in capitals", ValidateUuid, "45ED677B-3702-4B36-BE2A-A2EAB9827950", ""},
      {"uuid without dashes", ValidateUuid, "45ed677b37024b36be2aa2eab9827950",
       "attribute: \"45ed677b37024b36be2aa2eab9827950\" is not a UUID (8-4-4-4-12 hexadecimal "
       "digits, such as 45ed677b-3702-4b36-be2a-a2eab9827950)"},
      {"uuid with a non-hex digit", ValidateUuid, "45ed677b-3702-4b36-be2a-a2eab982795g",
       "attribute: \"45ed677b-3702-4b36-be2a-a2eab982795g\" is not a UUID (8-4-4-4-12 hexadecimal "
       "digits, such as 45ed677b-3702-4b36-be2a-a2eab9827950)"},
      {"uuid braced", ValidateUuid, "{45ed677b-3702-4b36-be2a-a2eab9827950}",
       "attribute: \"{45ed677b-3702-4b36-be2a-a2eab9827950}\" is not a UUID (8-4-4-4-12 "
       "hexadecimal digits, such as 45ed677b-3702-4b36-be2a-a2eab9827950)"},
      {"no uuid", ValidateUuid, "nope",
       "attribute: \"nope\" is not a UUID (8-4-4-4-12 hexadecimal digits, such as "
       "45ed677b-3702-4b36-be2a-a2eab9827950)"},
      {"empty where a uuid is required", ValidateUuid, "",
       "attribute: \"\" is not a UUID (8-4-4-4-12 hexadecimal digits, such as "
       "45ed677b-3702-4b36-be2a-a2eab9827950)"},
      {"empty where none may be attached", ValidateUuidOrEmpty, "", ""},
      {"ssh ed25519", ValidateSshPublicKey, kEd25519 + " me@host", ""},
      {"ssh ed25519 without comment", ValidateSshPublicKey, kEd25519, ""},
      {"ssh rsa", ValidateSshPublicKey, "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 a b c", ""},
      {"ssh unknown type", ValidateSshPublicKey, "ssh-foo AAAAB3NzaC1yc2EAAAADAQABAAABAQC7",
       "attribute: \"ssh-foo AAAAB3NzaC1yc2EAAAADAQABAAABAQC7\" is not an OpenSSH public key: "
       "\"ssh-foo\" is not a key type the platform accepts (ssh-ed25519,ssh-rsa,ssh-dss,"
       "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com)"},
      {"ssh type alone", ValidateSshPublicKey, "ssh-ed25519",
       "attribute: \"ssh-ed25519\" is not an OpenSSH public key: it is not \"<type> <base64 "
       "body> [comment]\""},
      {"ssh body of another type", ValidateSshPublicKey,
       "ssh-ed25519 AAAAB3NzaC1yc2EAAAADAQABAAABAQC7",
       "attribute: \"ssh-ed25519 AAAAB3NzaC1yc2EAAAADAQABAAABAQC7\" is not an OpenSSH public "
       "key: its body does not hold a ssh-ed25519 key"},
      {"ssh body not base64", ValidateSshPublicKey, "ssh-rsa AAAA*AAAAAAAAAAAAAAAA",
       "attribute: \"ssh-rsa AAAA*AAAAAAAAAAAAAAAA\" is not an OpenSSH public key: its body is "
       "not base64"},
      {"ssh body too short", ValidateSshPublicKey, "ssh-ed25519 AAAA",
       "attribute: \"ssh-ed25519 AAAA\" is not an OpenSSH public key: its body is not base64 of "
       "a public key"},
      {"ssh private key pasted", ValidateSshPublicKey, "-----BEGIN OPENSSH PRIVATE KEY-----",
       "attribute: \"-----BEGIN OPENSSH PRIVATE KEY-----\" is not an OpenSSH public key: "
       "\"-----BEGIN\" is not a key type the platform accepts (ssh-ed25519,ssh-rsa,ssh-dss,"
       "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com)"},
  };
  return kCases;
}

TEST(ValidatorsTest, AcceptsListedValuesAndNamesTheRefusedOne) {
  for (const ValidatorCase& c : ValidatorCases()) {
    SCOPED_TRACE(c.name);
    schema::ValidationResult r = c.validate(schema::Value::String(c.value), "attribute");
    EXPECT_TRUE(r.warnings.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    } else {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0], c.error);
    }
  }
}

TEST(ValidatorsTest, UuidListsNameTheElement) {
  const schema::Value list = schema::Value::List(
      {schema::Value::String("45ed677b-3702-4b36-be2a-a2eab9827950"), schema::Value::String("k1")});
  schema::ValidationResult r = ValidateUuids(list, "sshkeys");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].rfind("sshkeys[1]: \"k1\" is not a UUID", 0), 0u) << r.errors[0];
}

TEST(ValidatorsTest, AttributeNameDoesNotChangeTheOutcome) {
  for (const char* key : {"hardware_profile", "", "storage_type"}) {
    EXPECT_EQ(ValidateHardwareProfile(schema::Value::String("q35"), key).errors.size(), 0u);
    EXPECT_EQ(ValidateStorageType(schema::Value::String("x"), key).errors.size(), 1u);
  }
}

TEST(ValidatorsTest, ListsKeepTheirOrder) {
  EXPECT_EQ(HardwareProfiles(),
            (std::vector<std::string>{"default", "legacy", "nested", "cisco_csr", "sophos_utm",
                                      "f5_bigip", "q35"}));
  EXPECT_EQ(AvailabilityZones(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StorageTypes(), (std::vector<std::string>{"vol_base", "vol_fast", "vol_peak"}));
}

}  // namespace
}  // namespace nv::norvane
