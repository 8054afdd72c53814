#include "plugin/os/loader_pages.h"

namespace nv::plugin {

// What loader_pages_linux.cc gives back is the relocation table that Linux's
// dynamic loader reads from an ELF program; on other systems (Windows,
// macOS) the program has no such pages to look for.
PageRange LoaderOnlyPages() { return {}; }

void ReleaseLoaderOnlyPages() {}

}  // namespace nv::plugin
