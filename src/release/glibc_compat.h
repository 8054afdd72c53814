/* Stand-ins for C library functions newer than the release binary's floor;
 * see glibc_compat.c. Safe to call from any thread. */
#ifndef NV_RELEASE_GLIBC_COMPAT_H_
#define NV_RELEASE_GLIBC_COMPAT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 32 random bits from the kernel (getrandom); aborts if it has none. */
uint32_t nv_arc4random(void);

/* The loaded object that holds address `pc`: its mapping, link map and
 * PT_GNU_EH_FRAME segment (NULL without one). Returns 0, or -1 when no
 * loaded object holds `pc`. */
struct nv_dl_object {
  void* map_start;
  void* map_end;
  void* link_map;
  void* eh_frame;
};
int nv_dl_find_object(void* pc, struct nv_dl_object* out);

#ifdef __cplusplus
}
#endif

#endif /* NV_RELEASE_GLIBC_COMPAT_H_ */
