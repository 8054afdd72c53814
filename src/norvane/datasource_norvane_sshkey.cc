// The norvane_sshkey data source: finds an existing SSH key by its UUID or
// its exact name and returns every attribute that the norvane_sshkey
// resource reads.
#include "norvane/lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/sshkey.h"

namespace nv::norvane {

LookupSpec<nvclient::SshkeyProperties> SshkeyLookup() {
  LookupSpec<nvclient::SshkeyProperties> spec;
  spec.noun = "SSH key";
  spec.plural = "SSH keys";
  spec.description =
      "Finds an existing SSH key by its UUID (`resource_id`) or its exact name (`name`) and "
      "returns its attributes as the `norvane_sshkey` resource reads them. A name that several "
      "keys share is refused with their UUIDs.";
  spec.resource_schema = SshkeySchema();
  spec.keys = {{"name", &nvclient::SshkeyProperties::Name,
                "the exact name of the SSH key (letter case counts)"}};
  spec.get = GetProperties(&nvclient::Client::GetSshkey);
  spec.list = ListOfMap(&nvclient::Client::GetSshkeyList);
  spec.map = SetSshkeyState;
  return spec;
}

schema::Resource dataSourceNorvaneSshkey() { return LookupDataSource(SshkeyLookup()); }

NV_REGISTER_DATA_SOURCE("norvane_sshkey", dataSourceNorvaneSshkey);

}  // namespace nv::norvane
