// The norvane_sshkey data source: looks up an existing SSH key by its UUID; the lookup's only
// result is the identifier, the UUID as the platform returns it.
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/sshkey.h"

namespace norvane {

schema::Resource dataSourceNorvaneSshkey() {
  schema::Resource r;
  r.schema["resource_id"] = String().Required().Description("The UUID of the SSH key to look up.");
  r.read = dataSourceNorvaneSshkeyRead;
  r.description = "Looks up an existing SSH key by its UUID.";
  return r;
}

nv::Error dataSourceNorvaneSshkeyRead(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::Sshkey record;
  if (nv::Error err = client->GetSshkey(d.GetString("resource_id"), &record); !err.ok()) return err;
  d.SetId(record.Properties.ObjectUuid);
  return {};
}

}  // namespace norvane
