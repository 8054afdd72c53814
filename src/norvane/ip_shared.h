// What norvane_ipv4 and norvane_ipv6 share: the definition builder (the
// schemas differ only in two descriptions) and the create, parametrised by
// the address family. Internal to the provider package; stateless.
#pragma once

#include <cstdint>

#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace norvane {

// The definition of an address resource of `family` (4 or 6) with `create`
// as its create callback.
schema::Resource IpResource(int family, schema::CrudFunc create);

// Creates an address of `family` from the state handle and reads it back.
nv::Error CreateAddress(schema::ResourceData& d, const schema::Meta& meta, int64_t family);

}  // namespace norvane
