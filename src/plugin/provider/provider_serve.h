// plugin::Serve: serves one provider definition to the host, over protocol 5
// (the tfplugin5 Provider service) or protocol 4 (netrpc), whichever the
// start-up settles on. Called once per process, from the main thread.
#pragma once

#include <functional>

#include "schema/schema.h"

namespace nv::plugin {

// Runs the plug-in server with `provider_func` as the provider definition
// function and returns the process's exit status (see ServeWith). Protocol 4
// serves each host connection with a provider instance of its own and ends
// serving when that connection ends (after the host's Control.Quit).
int Serve(std::function<schema::Provider()> provider_func);

}  // namespace nv::plugin
