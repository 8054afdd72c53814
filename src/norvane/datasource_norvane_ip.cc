// The norvane_ipv4 and norvane_ipv6 data sources (one builder, called once
// for each): look up an existing IP address of either family by its UUID;
// the family is not checked. The lookup's only result is the identifier,
// the UUID as the platform returns it.
#include "norvane/common.h"
#include "norvane/registry.h"
#include "nvclient/ip.h"

namespace norvane {

schema::Resource dataSourceNorvaneIp() {
  return LookupByUuid("IP address", &nvclient::Client::GetIp);
}

NV_REGISTER_DATA_SOURCE("norvane_ipv4", dataSourceNorvaneIp);
NV_REGISTER_DATA_SOURCE("norvane_ipv6", dataSourceNorvaneIp);

}  // namespace norvane
