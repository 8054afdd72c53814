// norvane-provider-tables: prints the provider's own tables, one line per
// entry ("resource norvane_server", "data_source norvane_template",
// "ephemeral_resource norvane_server_console"), so that the end-to-end tests
// compare what terraform is served with what the provider registers rather
// than with a list of their own.
#include <cstdio>

#include "norvane/provider.h"

int main() {
  const nv::schema::Provider p = nv::norvane::Provider();
  for (const auto& [name, r] : p.resources) std::printf("resource %s\n", name.c_str());
  for (const auto& [name, r] : p.data_sources) std::printf("data_source %s\n", name.c_str());
  for (const auto& [name, r] : p.ephemeral_resources) {
    std::printf("ephemeral_resource %s\n", name.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
