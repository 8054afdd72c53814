// norvane_ipv6: its builder. Schema, create, read, update and delete are
// shared with norvane_ipv4 (resource_norvane_ipv4.cc).
#include "norvane/ip_shared.h"
#include "norvane/registry.h"

namespace nv::norvane {

schema::Resource resourceNorvaneIpv6() { return IpResource(6); }

NV_REGISTER_RESOURCE("norvane_ipv6", resourceNorvaneIpv6);

}  // namespace nv::norvane
