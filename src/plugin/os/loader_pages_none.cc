#include "plugin/os/loader_pages.h"

namespace nv::plugin {

// What the ELF twin gives back is the dynamic loader's relocation table of
// an ELF program; a Windows executable has no such pages to look for.
PageRange LoaderOnlyPages() { return {}; }

void ReleaseLoaderOnlyPages() {}

}  // namespace nv::plugin
