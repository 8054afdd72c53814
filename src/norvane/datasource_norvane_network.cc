// The norvane_network data source: finds an existing network by its UUID or
// its exact name and returns every attribute that the norvane_network
// resource reads.
#include "norvane/lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/network.h"

namespace nv::norvane {

LookupSpec<nvclient::NetworkProperties> NetworkLookup() {
  LookupSpec<nvclient::NetworkProperties> spec;
  spec.noun = "network";
  spec.plural = "networks";
  spec.description =
      "Finds an existing network by its UUID (`resource_id`) or its exact name (`name`) and "
      "returns its attributes as the `norvane_network` resource reads them. A name that several "
      "networks share is refused with their UUIDs.";
  spec.resource_schema = NetworkSchema();
  spec.keys = {{"name", &nvclient::NetworkProperties::Name,
                "the exact name of the network (letter case counts)"}};
  spec.get = GetProperties(&nvclient::Client::GetNetwork);
  spec.list = ListOfRecords(&nvclient::Client::GetNetworkList);
  spec.map = SetNetworkState;
  return spec;
}

schema::Resource dataSourceNorvaneNetwork() { return LookupDataSource(NetworkLookup()); }

NV_REGISTER_DATA_SOURCE("norvane_network", dataSourceNorvaneNetwork);

}  // namespace nv::norvane
