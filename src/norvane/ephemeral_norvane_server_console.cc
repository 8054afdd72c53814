// The ephemeral norvane_server_console: a server's console token, read when
// the host opens it during a run and never stored by the host. The platform
// has no console endpoint of its own: the token is the one the server's
// record carries, so this is one read of the server, like the server
// resource's read, that keeps only the token.
#include "norvane/common.h"
#include "norvane/registry.h"
#include "norvane/validators.h"
#include "nvclient/server.h"

namespace nv::norvane {

nv::Error ephemeralNorvaneServerConsoleOpen(ResourceData& d, const nvclient::Client& client);

schema::EphemeralResource ephemeralNorvaneServerConsole() {
  schema::EphemeralResource r;
  r.schema["server_uuid"] = String()
                                .Required()
                                .Validate(ValidateUuid)
                                .Description("The UUID of the server whose console token to read.");
  r.schema["console_token"] = String().Computed().Sensitive().Description(
      "The token that opens the server's remote console: the `console_token` of the server's "
      "record at the time the host opens this resource. Treat it as a secret");
  r.open = WithClient(ephemeralNorvaneServerConsoleOpen);
  r.description =
      "The console token of a server, read while Terraform runs and never written to the state "
      "or to a plan file.";
  return r;
}

nv::Error ephemeralNorvaneServerConsoleOpen(ResourceData& d, const nvclient::Client& client) {
  nvclient::Server record;
  if (nv::Error err = client.GetServer(d.GetString("server_uuid"), &record); !err.ok()) {
    return err;
  }
  return d.Set("console_token", schema::Value::String(record.Properties.ConsoleToken));
}

NV_REGISTER_EPHEMERAL_RESOURCE("norvane_server_console", ephemeralNorvaneServerConsole);

}  // namespace nv::norvane
