// The provider's own validation functions: a table of accepted and refused
// values with the exact messages users see.
#include "norvane/validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv::norvane {
namespace {

using Validator = schema::ValidationResult (*)(const schema::Value&, std::string_view);

struct Case {
  const char* name;
  Validator validate;
  std::string value;
  std::string error;  // empty: accepted
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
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
  };
  return kCases;
}

TEST(ValidatorsTest, AcceptsListedValuesAndNamesTheRefusedOne) {
  for (const Case& c : Cases()) {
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
