/* Two more of glibc's functions that load its modules at run time, and that
 * the release binary's libraries link without needing them:
 *
 *   getpwuid_r  libcurl's .netrc look-up asks it for the home folder when
 *               HOME is unset; read from /etc/passwd, as glibc's files
 *               module does;
 *   dlopen      OpenSSL's module loader (engines and providers named in an
 *               openssl.cnf) asks it; a static program has no dynamic loader
 *               to share with a module, and a module built against the
 *               system's libcrypto.so would bring a second OpenSSL into the
 *               process, so it is refused (the module's load fails as for a missing
 *               file).
 *   dlsym, dlclose, dlerror
 *               what OpenSSL uses with the handles dlopen never gives, and
 *               the reason it failed;
 *   dladdr      the same loader's look-up of the module that holds an address
 *               (OpenSSL asks it only to load that module again, which dlopen
 *               refuses); glibc's would link its whole run-time loader, and
 *               with it the dlopen above, for nothing.
 *
 * Named nv_* for tests; with NV_STATIC_LIBC_EXPORT (the release link) also
 * under the C library's names. */
#define _GNU_SOURCE
#include "release/static_libc.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

ssize_t nv_read_line(FILE* f, char** line, size_t* cap, size_t max) {
  for (;;) {
    ssize_t n = getline(line, cap, f);
    if (n < 0) return -1;
    if (n > 0 && (*line)[n - 1] == '\n') (*line)[--n] = '\0';
    if (n > 0 && (*line)[n - 1] == '\r') (*line)[--n] = '\0';
    if ((size_t)n <= max && memchr(*line, '\0', (size_t)n) == NULL) return n;
  }
}

int nv_getpwuid_r_from(uid_t uid, struct passwd* pwd, char* buf, size_t len, struct passwd** result,
                       const char* path) {
  *result = NULL;
  FILE* f = fopen(path ? path : "/etc/passwd", "re");
  if (f == NULL) return errno == ENOENT ? 0 : errno;
  char* line = NULL;
  size_t cap = 0;
  int rc = 0;
  while (nv_read_line(f, &line, &cap, 4095) >= 0) {
    line[strcspn(line, "\r")] = '\0';
    /* name:password:uid:gid:gecos:home:shell */
    char* field[7];
    char* p = line;
    int n = 0;
    for (; n < 7; ++n) {
      field[n] = p;
      char* colon = strchr(p, ':');
      if (colon == NULL) {
        ++n;
        break;
      }
      *colon = '\0';
      p = colon + 1;
    }
    if (n != 7 || field[0][0] == '\0' || field[0][0] == '+' || field[0][0] == '-') continue;
    char* end;
    errno = 0;
    unsigned long id = strtoul(field[2], &end, 10);
    if (*field[2] == '\0' || *end != '\0' || errno != 0 || id != (unsigned long)uid) continue;
    unsigned long gid = strtoul(field[3], &end, 10);
    if (*field[3] == '\0' || *end != '\0') continue;
    size_t need = 0;
    for (int i = 0; i < 7; ++i) need += strlen(field[i]) + 1;
    if (need > len) {
      rc = ERANGE;
      break;
    }
    char* out = buf;
    char* copy[7];
    for (int i = 0; i < 7; ++i) {
      size_t l = strlen(field[i]) + 1;
      memcpy(out, field[i], l);
      copy[i] = out;
      out += l;
    }
    pwd->pw_name = copy[0];
    pwd->pw_passwd = copy[1];
    pwd->pw_uid = (uid_t)id;
    pwd->pw_gid = (gid_t)gid;
    pwd->pw_gecos = copy[4];
    pwd->pw_dir = copy[5];
    pwd->pw_shell = copy[6];
    *result = pwd;
    break;
  }
  free(line);
  fclose(f);
  return rc;
}

static const char nv_no_loader[] =
    "terraform-provider-norvane is a static program: it loads no shared modules";
static __thread int nv_dl_failed;

void* nv_dlopen(const char* file, int mode) {
  (void)file;
  (void)mode;
  nv_dl_failed = 1;
  return NULL;
}

int nv_dladdr(const void* addr, Dl_info* info) {
  (void)addr;
  (void)info;
  return 0;
}

void* nv_dlsym(void* handle, const char* name) {
  (void)handle;
  (void)name;
  nv_dl_failed = 1;
  return NULL;
}

const char* nv_dlerror(void) {
  int failed = nv_dl_failed;
  nv_dl_failed = 0;
  return failed ? nv_no_loader : NULL;
}

#ifdef NV_STATIC_LIBC_EXPORT
int getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t len, struct passwd** result) {
  return nv_getpwuid_r_from(uid, pwd, buf, len, result, NULL);
}

void* dlopen(const char* file, int mode) { return nv_dlopen(file, mode); }

int dladdr(const void* addr, Dl_info* info) { return nv_dladdr(addr, info); }

void* dlsym(void* handle, const char* name) { return nv_dlsym(handle, name); }

int dlclose(void* handle) {
  (void)handle; /* no dlopen gave a handle */
  return 0;
}

char* dlerror(void) { return (char*)nv_dlerror(); }

/* The C library's own entry to its loader, with which its character-set
 * converter (iconv, reached through libstdc++'s locales) loads the
 * system's gconv modules for the sets it does not have built in. A module
 * of the user's glibc in a program that carries another glibc could not
 * work, and linking glibc's version would link its whole loader and the
 * dlopen above: the converter answers such a set "not supported" instead
 * (the built-in ones, UTF-8 among them, work as before). */
void* __libc_dlopen_mode(const char* name, int mode) { return nv_dlopen(name, mode); }
void* __libc_dlsym(void* map, const char* name) { return nv_dlsym(map, name); }
void* __libc_dlvsym(void* map, const char* name, const char* version) {
  (void)version;
  return nv_dlsym(map, name);
}
int __libc_dlclose(void* map) {
  (void)map;
  return 0;
}
#endif
