// The template record as the template look-ups return it, and how the
// single and the list look-up of templates find templates.
#include "norvane/common.h"
#include "norvane/lookup_specs.h"
#include "norvane/object_state.h"

namespace nv::norvane {

// Describes a template record and tells the generic look-up code how to find one. TemplateLookup
// bundles the schema, the search key, the fetching of one record or of the list, and
// SetTemplateState, which writes a found record into the state. The attributes are computed, since
// templates are only read here.
schema::SchemaMap TemplateSchema() {
  schema::SchemaMap s;
  s["name"] = String().Computed().Description("The template's name.");
  s["status"] =
      String().Computed().Description("The template's status on the platform, such as active.");
  s["create_time"] = String().Computed().Description("The date and time the template was created.");
  s["change_time"] =
      String().Computed().Description("The date and time the template was last changed.");
  s["labels"] = SetOf(schema::Type::kString).Computed().Description("The template's labels.");
  return s;
}

// The keys must match TemplateSchema; only an error from the labels is returned.
nv::Error SetTemplateState(schema::ResourceData& d, const nvclient::TemplateProperties& p) {
  SetQuietly(d, "name", schema::Value::String(p.Name));
  SetQuietly(d, "status", schema::Value::String(p.Status));
  SetQuietly(d, "create_time", schema::Value::String(p.CreateTime));
  SetQuietly(d, "change_time", schema::Value::String(p.ChangeTime));
  return SetLabels(d, p.Labels);
}

LookupSpec<nvclient::TemplateProperties> TemplateLookup() {
  LookupSpec<nvclient::TemplateProperties> spec;
  spec.noun = "template";
  spec.plural = "templates";
  spec.resource_schema = TemplateSchema();
  // Pairs the attribute with the record member it is compared to, so another search key would be
  // one more entry here.
  spec.keys = {{"name", &nvclient::TemplateProperties::Name,
                "the exact name of the template (letter case counts)"}};
  spec.get = GetProperties(&nvclient::Client::GetTemplate);
  spec.list = ListOfRecords(&nvclient::Client::GetTemplateList);
  spec.map = SetTemplateState;
  return spec;
}

}  // namespace nv::norvane
