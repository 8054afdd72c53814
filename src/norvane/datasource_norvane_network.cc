// The norvane_network data source: looks up an existing network by its UUID; the lookup's
// only result is the identifier, the UUID as the platform returns it.
#include "norvane/common.h"
#include "norvane/registry.h"
#include "nvclient/network.h"

namespace norvane {

schema::Resource dataSourceNorvaneNetwork() {
  return LookupByUuid("network", &nvclient::Client::GetNetwork);
}

NV_REGISTER_DATA_SOURCE("norvane_network", dataSourceNorvaneNetwork);

}  // namespace norvane
