// A plug-in that serves only the host's own services, for the start-up
// tests. With NV_TESTBIN_OUTPUT set it writes to stdout and stderr, and logs
// one line, as soon as serving begins, so the tests can see where each goes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "plugin/serve.h"
#include "util/log.h"

int main() {
  plugin::ServeConfig config;
  if (std::getenv("NV_TESTBIN_OUTPUT") != nullptr) {
    config.on_serving = [] {
      std::cout << "captured stdout\n" << std::flush;
      std::fprintf(stderr, "captured stderr\n");
      nv::Log("[INFO] testbin serving");
    };
  }
  return plugin::ServeWith(std::move(config));
}
