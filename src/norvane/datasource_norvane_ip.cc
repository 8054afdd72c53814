// The norvane_ipv4 and norvane_ipv6 data sources (one builder, called once
// for each): look up an existing IP address of either family by its UUID;
// the family is not checked. The lookup's only result is the identifier, the
// UUID as the platform returns it.
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/ip.h"

namespace norvane {

schema::Resource dataSourceNorvaneIp() {
  schema::Resource r;
  r.schema["resource_id"] =
      String().Required().Description("The UUID of the IP address to look up.");
  r.read = dataSourceNorvaneIpRead;
  r.description = "Looks up an existing IP address by its UUID.";
  return r;
}

nv::Error dataSourceNorvaneIpRead(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::Ip record;
  if (nv::Error err = client->GetIp(d.GetString("resource_id"), &record); !err.ok()) return err;
  d.SetId(record.Properties.ObjectUuid);
  return {};
}

}  // namespace norvane
