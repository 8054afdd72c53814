// The template records of the norvane API (the images a storage can be
// provisioned from). Plain values; safe to copy between threads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nv::nvclient {

struct TemplateProperties {
  std::string Name;
  std::string ObjectUuid;
  std::string Status;
  std::string CreateTime;
  std::string ChangeTime;
  std::vector<std::string> Labels;
  // Read from the template's "sshkey" member; nothing in the provider uses it.
  std::string Template;
};

// One template, under the key "template".
struct Template {
  TemplateProperties Properties;
};

// The template list, under the key "templates": object UUID -> properties.
struct Templates {
  std::map<std::string, TemplateProperties> List;
};

}  // namespace nv::nvclient
