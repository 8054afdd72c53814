#include "nvclient/template.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {
constexpr std::string_view kTemplates = "/objects/templates";
constexpr std::string_view kTemplate = "/objects/templates/";
}  // namespace

nv::Error Client::GetTemplate(std::string_view uuid, Template* out) const {
  return detail::ReadOne(*this, kTemplate, uuid, out);
}

nv::Error Client::GetTemplateList(std::vector<Template>* out) const {
  return detail::ReadList<Template, Templates>(*this, std::string(kTemplates), out);
}

nv::Error Client::GetTemplateByName(std::string_view name, Template* out) const {
  if (out) *out = Template{};
  std::vector<Template> list;
  if (nv::Error e = GetTemplateList(&list); !e.ok()) return e;
  std::vector<std::string> matches;
  for (const Template& t : list) {
    if (t.Properties.Name == name) matches.push_back(t.Properties.ObjectUuid);
  }
  if (matches.empty()) return nv::Error::Failure(fmt::format("Template {} not found", name));
  // Taking one of several would point the configuration at another image
  // as soon as a second template of that name appears, and replace every
  // storage built from the first.
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    return nv::Error::Failure(fmt::format(
        "Template {} is not unique: {} templates have this name ({}); choose one by its UUID "
        "(template_uuid of the storage) instead of by name",
        name, matches.size(), fmt::join(matches, ", ")));
  }
  return GetTemplate(matches.front(), out);
}

}  // namespace nv::nvclient
