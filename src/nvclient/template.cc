#include "nvclient/template.h"

#include <fmt/format.h>

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nvclient {
namespace {
constexpr std::string_view kTemplates = "/objects/templates";
constexpr std::string_view kTemplate = "/objects/templates/";
}  // namespace

nv::Error Client::GetTemplate(std::string_view uuid, Template* out) const {
  return detail::Read(*this, detail::Path(kTemplate, uuid), out);
}

nv::Error Client::GetTemplateList(std::vector<Template>* out) const {
  return detail::ReadList<Template, Templates>(*this, std::string(kTemplates), out);
}

nv::Error Client::GetTemplateByName(std::string_view name, Template* out) const {
  if (out) *out = Template{};
  std::vector<Template> list;
  if (nv::Error e = GetTemplateList(&list); !e.ok()) return e;
  for (const Template& t : list) {
    if (t.Properties.Name == name) return GetTemplate(t.Properties.ObjectUuid, out);
  }
  return nv::Error::Failure(fmt::format("Template {} not found", name));
}

}  // namespace nvclient
