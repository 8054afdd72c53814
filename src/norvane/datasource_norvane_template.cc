// The norvane_template data source: finds a template by its exact name; the
// lookup's only result is the identifier, the template's UUID. A name that
// several templates have fails the lookup (the client names them all).
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/template.h"
#include "util/log.h"

namespace norvane {

schema::Resource dataSourceNorvaneTemplate() {
  schema::Resource r;
  r.schema["name"] =
      String().Required().Validate(schema::NoZeroValues()).Description("name of the domain");
  r.read = dataSourceNorvaneTemplateRead;
  r.description =
      "Finds a template (an operating-system image) by its exact name. A name that several "
      "templates share is refused with their UUIDs; use the UUID of the one you mean instead.";
  return r;
}

nv::Error dataSourceNorvaneTemplateRead(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::Template tmpl;
  if (nv::Error err = client->GetTemplateByName(d.GetString("name"), &tmpl); !err.ok()) return err;
  d.SetId(tmpl.Properties.ObjectUuid);
  nv::Logf("Found template with key: {}", tmpl.Properties.ObjectUuid);
  return {};
}

}  // namespace norvane
