// norvane_ipv6: its builder and create. Schema, read, update and delete are
// shared with norvane_ipv4 (resource_norvane_ipv4.cc).
#include "norvane/ip_shared.h"
#include "norvane/resources.h"

namespace norvane {

schema::Resource resourceNorvaneIpv6() { return IpResource(6, resourceNorvaneIpv6Create); }

nv::Error resourceNorvaneIpv6Create(ResourceData& d, const Meta& meta) {
  return CreateAddress(d, meta, 6);
}

}  // namespace norvane
