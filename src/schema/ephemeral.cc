// Ephemeral resources: opened for one run of the host, never stored.
#include "schema/engine.h"

namespace nv::schema {

StateResult OpenEphemeral(const EphemeralResource& resource, const Value& config,
                          const Meta& meta) {
  StateResult result;
  ResourceData d(resource, ApplyDefaults(resource.schema, config));
  if (resource.open) {
    if (nv::Error err = resource.open(d, meta); !err.ok()) {
      result.diags.push_back(ErrorDiagnostic(err.message()));
      return result;
    }
  }
  result.state = d.Snapshot();
  return result;
}

}  // namespace nv::schema
