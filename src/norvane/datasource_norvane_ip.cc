// The norvane_ipv4 and norvane_ipv6 data sources: find an existing address
// by its UUID, its exact name or the address itself, and return every
// attribute that the address resources read, its name too. By name or
// address each looks among the addresses of its own family only; by UUID
// the family is not checked, as before.
#include <fmt/format.h>

#include <string>

#include "norvane/lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/ip.h"

namespace nv::norvane {

LookupSpec<nvclient::IpProperties> IpLookup(int family) {
  const std::string noun = family == 4 ? "IPv4 address" : "IPv6 address";
  LookupSpec<nvclient::IpProperties> spec;
  spec.noun = noun;
  spec.plural = noun + "es";
  spec.description = fmt::format(
      "Finds an existing {0} by its UUID (`resource_id`), its exact name (`name`) or the address "
      "itself (`ip`), and returns its name and every attribute that the `norvane_ipv{1}` resource "
      "reads. By name or address it looks among {0}es only; a name that several share is refused "
      "with their UUIDs.",
      noun, family);
  spec.resource_schema = IpSchema(family == 4 ? "." : "");
  spec.keys = {{"name", &nvclient::IpProperties::Name,
                fmt::format("the exact name of the {} (letter case counts)", noun)},
               {"ip", &nvclient::IpProperties::Ip,
                fmt::format("the address itself, written as the platform writes it (such as {})",
                            family == 4 ? "192.0.2.10" : "2001:db8::10")}};
  spec.get = GetProperties(&nvclient::Client::GetIp);
  spec.list = ListOfMap(&nvclient::Client::GetIpList);
  spec.admits = [family](const nvclient::IpProperties& p) { return p.Family == family; };
  // The resource keeps its configured name, but here `name` is a key: the
  // look-up sets it from the address found, as every key not given.
  spec.map = SetIpState;
  return spec;
}

// The data source of the addresses of `family` (4 or 6).
schema::Resource dataSourceNorvaneIp(int family) { return LookupDataSource(IpLookup(family)); }

schema::Resource dataSourceNorvaneIpv4() { return dataSourceNorvaneIp(4); }
schema::Resource dataSourceNorvaneIpv6() { return dataSourceNorvaneIp(6); }

NV_REGISTER_DATA_SOURCE("norvane_ipv4", dataSourceNorvaneIpv4);
NV_REGISTER_DATA_SOURCE("norvane_ipv6", dataSourceNorvaneIpv6);

}  // namespace nv::norvane
