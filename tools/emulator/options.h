// The command line of norvane-emulator. Pure functions; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "http_server.h"
#include "util/error.h"

namespace nv::emulator {

struct CommandLine {
  EmulatorOptions emulator;
  ServerOptions server;
  bool help = false;
};

// Parses the arguments (without the program name). `getenv` supplies
// NORVANE_UUID and NORVANE_TOKEN, the defaults of --user and --token; both
// must end up set. Errors name the option and the value.
Error ParseCommandLine(const std::vector<std::string>& args,
                       const std::function<std::optional<std::string>(const char*)>& getenv,
                       CommandLine* out);

// The --help text.
std::string Usage();

}  // namespace nv::emulator
