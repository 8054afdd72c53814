// The norvane_server data source: finds an existing server by its UUID or
// its exact name and returns what the norvane_server resource reads, with
// the resource's own mapping, but the console token: a look-up is refreshed
// and stored on every run, and the token opens the server's console, so it
// stays with the resource and the ephemeral norvane_server_console.
#include "norvane/lookup.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/server.h"

namespace nv::norvane {

LookupSpec<nvclient::ServerProperties> ServerLookup() {
  LookupSpec<nvclient::ServerProperties> spec;
  spec.noun = "server";
  spec.plural = "servers";
  spec.description =
      "Finds an existing server by its UUID (`resource_id`) or its exact name (`name`) and returns "
      "its attributes as the `norvane_server` resource reads them: cores, memory, power, the "
      "attached storages, networks, addresses and ISO image, and the rest. The console token is "
      "left out; read it with the ephemeral resource `norvane_server_console`. A name that several "
      "servers share is refused with their UUIDs.";
  spec.resource_schema = ServerSchema();
  spec.not_read = {"console_token"};
  spec.keys = {{"name", &nvclient::ServerProperties::Name,
                "the exact name of the server (letter case counts)"}};
  spec.get = GetProperties(&nvclient::Client::GetServer);
  spec.list = ListOfRecords(&nvclient::Client::GetServerList);
  spec.map = SetServerState;
  return spec;
}

schema::Resource dataSourceNorvaneServer() { return LookupDataSource(ServerLookup()); }

NV_REGISTER_DATA_SOURCE("norvane_server", dataSourceNorvaneServer);

}  // namespace nv::norvane
