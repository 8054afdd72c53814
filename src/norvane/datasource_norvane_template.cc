// The norvane_template data source: finds a template by its exact name and
// returns its UUID and the rest of its record. A name that several
// templates have fails the lookup (the client names them all).
#include "norvane/common.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "nvclient/template.h"

namespace nv::norvane {
namespace {

nv::Error dataSourceNorvaneTemplateRead(schema::ResourceData& d, const nvclient::Client& client) {
  nvclient::Template record;
  if (nv::Error err = client.GetTemplateByName(d.GetString("name"), &record); !err.ok()) {
    return err;
  }
  d.SetId(record.Properties.ObjectUuid);
  LogFound("template", record.Properties.ObjectUuid);
  SetQuietly(d, "resource_id", schema::Value::String(record.Properties.ObjectUuid));
  return SetTemplateState(d, record.Properties);
}

}  // namespace

schema::Resource dataSourceNorvaneTemplate() {
  schema::Resource r;
  r.schema = TemplateSchema();
  r.schema["name"] =
      String()
          .Required()
          .Validate(schema::NoZeroValues())
          .Description("Look-up key: the exact name of the template (letter case counts).");
  r.schema["resource_id"] =
      String().Computed().Description("The UUID of the template found (the same as `id`).");
  r.read = WithClient(dataSourceNorvaneTemplateRead);
  r.description =
      "Finds a template (an operating-system image) by its exact name and returns its UUID, "
      "status, labels and create and change times. A name that several templates share is "
      "refused with their UUIDs; use the UUID of the one you mean instead.";
  return r;
}

NV_REGISTER_DATA_SOURCE("norvane_template", dataSourceNorvaneTemplate);

}  // namespace nv::norvane
