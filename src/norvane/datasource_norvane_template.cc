// The norvane_template data source: finds a template by its exact name; the
// lookup's only result is the identifier, the template's UUID. A name that
// several templates have fails the lookup (the client names them all).
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/registry.h"
#include "nvclient/template.h"

namespace nv::norvane {

schema::Resource dataSourceNorvaneTemplate() {
  schema::Resource r;
  r.schema["name"] = String().Required().Validate(schema::NoZeroValues()).Description(
      "Look-up key: the exact name of the template (letter case counts).");
  r.read = WithClient(FindByName("template", &nvclient::Client::GetTemplateByName));
  r.description =
      "Finds a template (an operating-system image) by its exact name. A name that several "
      "templates share is refused with their UUIDs; use the UUID of the one you mean instead.";
  return r;
}

NV_REGISTER_DATA_SOURCE("norvane_template", dataSourceNorvaneTemplate);

}  // namespace nv::norvane
