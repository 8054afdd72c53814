// The norvane_storage data source: looks up an existing storage by its UUID; the lookup's only
// result is the identifier, the UUID as the platform returns it.
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/storage.h"

namespace norvane {

schema::Resource dataSourceNorvaneStorage() {
  schema::Resource r;
  r.schema["resource_id"] = String().Required().Description("The UUID of the storage to look up.");
  r.read = dataSourceNorvaneStorageRead;
  r.description = "Looks up an existing storage by its UUID.";
  return r;
}

nv::Error dataSourceNorvaneStorageRead(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::Storage record;
  if (nv::Error err = client->GetStorage(d.GetString("resource_id"), &record); !err.ok())
    return err;
  d.SetId(record.Properties.ObjectUuid);
  return {};
}

}  // namespace norvane
