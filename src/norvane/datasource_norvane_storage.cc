// The norvane_storage data source: finds an existing storage by its UUID or
// its exact name and returns every attribute that the norvane_storage
// resource reads, but the template block, which the platform does not
// report.
#include "norvane/lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/storage.h"

namespace nv::norvane {

LookupSpec<nvclient::StorageProperties> StorageLookup() {
  LookupSpec<nvclient::StorageProperties> spec;
  spec.noun = "storage";
  spec.plural = "storages";
  spec.description =
      "Finds an existing storage by its UUID (`resource_id`) or its exact name (`name`) and "
      "returns its attributes as the `norvane_storage` resource reads them. A name that several "
      "storages share is refused with their UUIDs.";
  spec.resource_schema = StorageSchema();
  spec.not_read = {"template"};
  spec.keys = {{"name", &nvclient::StorageProperties::Name,
                "the exact name of the storage (letter case counts)"}};
  spec.get = GetProperties(&nvclient::Client::GetStorage);
  spec.list = ListOfRecords(&nvclient::Client::GetStorageList);
  spec.map = SetStorageState;
  return spec;
}

schema::Resource dataSourceNorvaneStorage() { return LookupDataSource(StorageLookup()); }

NV_REGISTER_DATA_SOURCE("norvane_storage", dataSourceNorvaneStorage);

}  // namespace nv::norvane
