/* The rest of the C library's functions that a fully static binary cannot
 * take from glibc, which would load modules of the user's system for them
 * at run time; see static_libc.c. Safe to call from any thread. */
#ifndef NV_RELEASE_STATIC_LIBC_H_
#define NV_RELEASE_STATIC_LIBC_H_

#include <dlfcn.h>
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next line of the system file `f` (/etc/passwd, /etc/services) into
 * *line, a buffer of *cap bytes that it grows (free it after the last call),
 * without its line break: its length, or -1 at the end of the file or on a
 * read error. A line longer than `max` bytes or holding a NUL byte is
 * skipped whole, so that no part of one line is ever read as a line of its
 * own (a long gecos field, which chfn lets a user write, could otherwise
 * pass for an entry of another uid). */
ssize_t nv_read_line(FILE* f, char** line, size_t* cap, size_t max);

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
