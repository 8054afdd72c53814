// The list data sources, one per kind: the same list read (list_lookup.h)
// over each kind's look-up.
#include "norvane/list_lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/registry.h"

namespace nv::norvane {

// Each builder hands a kind's single look-up to ListDataSource, with the attribute that will hold
// the result and the type name that the description refers to. The registrations at the end bind
// each builder to the name users write, so a further kind needs both a builder and a registration.
schema::Resource dataSourceNorvaneServers() {
  return ListDataSource(ServerLookup(), "servers", "norvane_server");
}
schema::Resource dataSourceNorvaneStorages() {
  return ListDataSource(StorageLookup(), "storages", "norvane_storage");
}
schema::Resource dataSourceNorvaneNetworks() {
  return ListDataSource(NetworkLookup(), "networks", "norvane_network");
}
// Both address lists start from the same client call; the family passed here becomes the spec's
// `admits` test, which drops the other family's addresses before the filter sees them.
schema::Resource dataSourceNorvaneIpv4s() {
  return ListDataSource(IpLookup(4), "ipv4s", "norvane_ipv4");
}
schema::Resource dataSourceNorvaneIpv6s() {
  return ListDataSource(IpLookup(6), "ipv6s", "norvane_ipv6");
}
schema::Resource dataSourceNorvaneSshkeys() {
  return ListDataSource(SshkeyLookup(), "sshkeys", "norvane_sshkey");
}
schema::Resource dataSourceNorvaneTemplates() {
  return ListDataSource(TemplateLookup(), "templates", "norvane_template");
}

NV_REGISTER_DATA_SOURCE("norvane_servers", dataSourceNorvaneServers);
NV_REGISTER_DATA_SOURCE("norvane_storages", dataSourceNorvaneStorages);
NV_REGISTER_DATA_SOURCE("norvane_networks", dataSourceNorvaneNetworks);
NV_REGISTER_DATA_SOURCE("norvane_ipv4s", dataSourceNorvaneIpv4s);
NV_REGISTER_DATA_SOURCE("norvane_ipv6s", dataSourceNorvaneIpv6s);
NV_REGISTER_DATA_SOURCE("norvane_sshkeys", dataSourceNorvaneSshkeys);
NV_REGISTER_DATA_SOURCE("norvane_templates", dataSourceNorvaneTemplates);

}  // namespace nv::norvane
