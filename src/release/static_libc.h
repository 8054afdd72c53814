/* The rest of the C library's functions that a fully static binary cannot
 * take from glibc, which would load modules of the user's system for them
 * at run time; see static_libc.c. Safe to call from any thread. */
#ifndef NV_RELEASE_STATIC_LIBC_H_
#define NV_RELEASE_STATIC_LIBC_H_

#include <dlfcn.h>
#include <pwd.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As getpwuid_r(3), from the passwd file at `path` (NULL: /etc/passwd):
 * 0 with *result the entry (strings in `buf`) or NULL when no line has
 * `uid`; ERANGE when `buf` is too small; errno's value when the file cannot
 * be read. */
int nv_getpwuid_r_from(uid_t uid, struct passwd* pwd, char* buf, size_t len, struct passwd** result,
                       const char* path);

/* dlopen(3) and dlsym(3) refused: always NULL, and nv_dlerror() then says
 * why (once, as dlerror does), NULL otherwise. */
void* nv_dlopen(const char* file, int mode);
void* nv_dlsym(void* handle, const char* name);
const char* nv_dlerror(void);

/* dladdr(3) without a loader: always 0 (no module known). */
int nv_dladdr(const void* addr, Dl_info* info);

#ifdef __cplusplus
}
#endif

#endif /* NV_RELEASE_STATIC_LIBC_H_ */
