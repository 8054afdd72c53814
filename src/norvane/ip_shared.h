// What norvane_ipv4 and norvane_ipv6 share: the definition builder, whose
// schemas differ only in two descriptions and whose create asks for the
// address family. Internal to the provider package; stateless.
#pragma once

#include "schema/schema.h"

namespace nv::norvane {

// The definition of an address resource of `family` (4 or 6).
schema::Resource IpResource(int family);

}  // namespace nv::norvane
