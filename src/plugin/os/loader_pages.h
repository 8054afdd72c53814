// The pages of the program's own file that only the dynamic loader reads,
// given back once main runs: a footprint measure of Linux's static
// position-independent build (loader_pages_linux.cc); elsewhere there are
// none (loader_pages_none.cc).
#pragma once

#include <cstdint>

namespace nv::plugin {

// Whole pages, [first, end), of the program's own file that only the dynamic
// loader reads, before main: the relocation table of a position-independent
// build. Empty where there is none.
struct PageRange {
  uintptr_t first = 0;
  uintptr_t end = 0;
};
PageRange LoaderOnlyPages();

// Gives those pages back. Call it first thing in main; it changes nothing the
// program uses, as the pages are clean and read from the file again should
// anything read them after all.
void ReleaseLoaderOnlyPages();

}  // namespace nv::plugin
