// The check that ties a test's table of object kinds to the provider's own
// registry: a kind registered later fails the test until its case is
// written, instead of being left out of the table unnoticed. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nv::norvane::testing {

// Expects the names of `registered` (a provider table, or any map keyed by
// type name) to be exactly `in_table` plus the keys of `elsewhere`, which
// names for each type left out of the table the test that covers it. A type
// in both, or named but no longer registered, fails as well: the table and
// its exemptions stay as current as the registry.
template <typename Registered>
void ExpectTableCoversEveryType(const Registered& registered,
                                const std::vector<std::string>& in_table,
                                const std::map<std::string, std::string>& elsewhere) {
  std::set<std::string> want;
  for (const auto& [name, unused] : registered) want.insert(name);
  std::set<std::string> got(in_table.begin(), in_table.end());
  EXPECT_EQ(got.size(), in_table.size()) << "a type is in the table twice";
  for (const auto& [name, where] : elsewhere) {
    EXPECT_FALSE(got.count(name)) << name << " is in the table and said to be covered by " << where;
    got.insert(name);
  }
  for (const std::string& name : want) {
    EXPECT_TRUE(got.count(name)) << name << " is registered but has no case in this table";
  }
  for (const std::string& name : got) {
    EXPECT_TRUE(want.count(name)) << name << " has a case but is not registered";
  }
}

}  // namespace nv::norvane::testing
