// The norvane_storage data source: looks up an existing storage by its UUID; the lookup's
// only result is the identifier, the UUID as the platform returns it.
#include "norvane/common.h"
#include "norvane/registry.h"
#include "nvclient/storage.h"

namespace norvane {

schema::Resource dataSourceNorvaneStorage() {
  return LookupByUuid("storage", &nvclient::Client::GetStorage);
}

NV_REGISTER_DATA_SOURCE("norvane_storage", dataSourceNorvaneStorage);

}  // namespace norvane
