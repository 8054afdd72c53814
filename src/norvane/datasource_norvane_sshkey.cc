// The norvane_sshkey data source: looks up an existing SSH key by its UUID; the lookup's
// only result is the identifier, the UUID as the platform returns it.
#include "norvane/common.h"
#include "norvane/registry.h"
#include "nvclient/sshkey.h"

namespace norvane {

schema::Resource dataSourceNorvaneSshkey() {
  return LookupByUuid("SSH key", &nvclient::Client::GetSshkey);
}

NV_REGISTER_DATA_SOURCE("norvane_sshkey", dataSourceNorvaneSshkey);

}  // namespace norvane
