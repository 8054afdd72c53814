#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "plugin/os/loader_pages.h"

namespace nv::plugin {

// The program's own relocation table is read once, by the dynamic loader
// before main, and never again (calls through the PLT use .rela.plt, which
// stays). A position-independent static build carries about a megabyte of
// it, which the loader's reading leaves resident for the life of the
// process: its pages are given back here. They are clean pages of a
// read-only mapping of the file, so should anything read them after all,
// they are read from the file again.
PageRange LoaderOnlyPages() {
  const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  const auto count = static_cast<size_t>(getauxval(AT_PHNUM));
  if (phdr == nullptr || count == 0) return {};
  uintptr_t bias = 0;
  const ElfW(Phdr)* dynamic = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (phdr[i].p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(phdr) - phdr[i].p_vaddr;
    if (phdr[i].p_type == PT_DYNAMIC) dynamic = &phdr[i];
  }
  if (dynamic == nullptr) return {};
  uintptr_t rela = 0;
  uintptr_t size = 0;
  for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(bias + dynamic->p_vaddr);
       d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_RELA) rela = d->d_un.d_ptr;
    if (d->d_tag == DT_RELASZ) size = d->d_un.d_val;
  }
  if (rela == 0 || size == 0) return {};
  // The loader may have turned the address into a run-time one in place.
  if (rela < bias) rela += bias;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (rela + page - 1) & ~(page - 1);
  const uintptr_t end = (rela + size) & ~(page - 1);
  if (end <= first) return {};
  return {first, end};
}

void ReleaseLoaderOnlyPages() {
  const PageRange pages = LoaderOnlyPages();
  if (pages.end > pages.first) {
    madvise(reinterpret_cast<void*>(pages.first), pages.end - pages.first, MADV_DONTNEED);
  }
}

}  // namespace nv::plugin
