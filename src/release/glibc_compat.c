/* Two C library functions that the static archives of the release build
 * call but that older C libraries lack: arc4random (glibc 2.36, used by
 * libstdc++'s std::random_device) and _dl_find_object (glibc 2.35, used by
 * libgcc's unwinder to find a frame's unwind tables). Defined here, in the
 * program itself, they let the release binary run on glibc 2.34 (RHEL 9,
 * Ubuntu 22.04). Each is built from calls that glibc has offered for long:
 * getrandom (2.25) and dl_iterate_phdr/dladdr1 (2.2.4/2.3.3).
 *
 * The functions are named nv_* so that tests can compare them with the C
 * library's own; with NV_GLIBC_COMPAT_EXPORT (the release link) they are
 * also defined under the C library's names, which the program's own
 * definition then takes the place of. Both are safe to call from any thread. */
#define _GNU_SOURCE
#include "release/glibc_compat.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t nv_arc4random(void) {
  uint32_t value;
  unsigned char* p = (unsigned char*)&value;
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n > 0) {
      got += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      abort(); /* as glibc's arc4random does when the kernel gives no randomness */
    }
  }
  return value;
}

struct nv_find_arg {
  uintptr_t pc;
  struct nv_dl_object* out;
  int found;
};

static int nv_find_cb(struct dl_phdr_info* info, size_t size, void* data) {
  struct nv_find_arg* a = (struct nv_find_arg*)data;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  const ElfW(Phdr)* eh = NULL;
  int inside = 0;
  (void)size;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type == PT_LOAD) {
      uintptr_t start = info->dlpi_addr + ph->p_vaddr, end = start + ph->p_memsz;
      if (start < lo) lo = start;
      if (end > hi) hi = end;
      if (a->pc >= start && a->pc < end) inside = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh = ph;
    }
  }
  if (!inside) return 0;
  a->out->map_start = (void*)lo;
  a->out->map_end = (void*)hi;
  a->out->eh_frame = eh ? (void*)(info->dlpi_addr + eh->p_vaddr) : NULL;
  a->found = 1;
  return 1;
}

int nv_dl_find_object(void* pc, struct nv_dl_object* out) {
  struct nv_find_arg a = {(uintptr_t)pc, out, 0};
  out->link_map = NULL;
  dl_iterate_phdr(nv_find_cb, &a);
  if (!a.found) return -1;
  Dl_info info;
  void* map = NULL;
  if (dladdr1(pc, &info, &map, RTLD_DL_LINKMAP) != 0) out->link_map = map;
  return 0;
}

#ifdef NV_GLIBC_COMPAT_EXPORT
uint32_t arc4random(void) { return nv_arc4random(); }

int _dl_find_object(void* pc, struct dl_find_object* result) {
  struct nv_dl_object o;
  if (nv_dl_find_object(pc, &o) != 0) return -1;
  result->dlfo_flags = 0;
  result->dlfo_map_start = o.map_start;
  result->dlfo_map_end = o.map_end;
  result->dlfo_link_map = (struct link_map*)o.link_map;
  result->dlfo_eh_frame = o.eh_frame;
  return 0;
}
#endif
