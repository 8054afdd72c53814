// The norvane_network data source: looks up an existing network by its UUID; the lookup's only
// result is the identifier, the UUID as the platform returns it.
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/network.h"

namespace norvane {

schema::Resource dataSourceNorvaneNetwork() {
  schema::Resource r;
  r.schema["resource_id"] = String().Required().Description("The UUID of the network to look up.");
  r.read = dataSourceNorvaneNetworkRead;
  r.description = "Looks up an existing network by its UUID.";
  return r;
}

nv::Error dataSourceNorvaneNetworkRead(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::Network record;
  if (nv::Error err = client->GetNetwork(d.GetString("resource_id"), &record); !err.ok())
    return err;
  d.SetId(record.Properties.ObjectUuid);
  return {};
}

}  // namespace norvane
