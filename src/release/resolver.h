/* Name look-ups of the fully static release binary, without the C library's
 * name-service switch: addresses through c-ares (which reads /etc/hosts,
 * /etc/resolv.conf and /etc/nsswitch.conf itself), services from
 * /etc/services. See resolver.c. Safe to call from any thread; the results of
 * nv_getservbyname and nv_gethostbyname live until the same thread's next
 * call. */
#ifndef NV_RELEASE_RESOLVER_H_
#define NV_RELEASE_RESOLVER_H_

#include <netdb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As getaddrinfo(3): 0 and *res a list for nv_freeaddrinfo, or an EAI_*
 * code. Services are port numbers or names of `services_path` (NULL:
 * /etc/services). With `env_hosts` set, CARES_HOSTS names the hosts file
 * (for tests; the release passes 0). */
int nv_getaddrinfo_from(const char* node, const char* service, const struct addrinfo* hints,
                        struct addrinfo** res, const char* services_path, int env_hosts);
int nv_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                   struct addrinfo** res);
void nv_freeaddrinfo(struct addrinfo* ai);

/* As getservbyname(3), from `path` (NULL: /etc/services): the entry, in
 * storage of the calling thread, or NULL when none matches or the file
 * cannot be read. `proto` NULL matches any protocol. */
struct servent* nv_getservbyname_from(const char* name, const char* proto, const char* path);
struct servent* nv_getservbyname(const char* name, const char* proto);

/* As getservbyport_r(3) from `path` (NULL: /etc/services), without
 * aliases: 0 with *result set or NULL (no entry), or ERANGE when `buf` is
 * too small. */
int nv_getservbyport_r_from(int port, const char* proto, struct servent* ent, char* buf, size_t len,
                            struct servent** result, const char* path);
int nv_getservbyport_r(int port, const char* proto, struct servent* ent, char* buf, size_t len,
                       struct servent** result);

/* As getnameinfo(3) with NI_NUMERICHOST always: the address as text (never
 * a name: EAI_NONAME for NI_NAMEREQD), the service by name unless
 * NI_NUMERICSERV. */
int nv_getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen,
                   char* serv, socklen_t servlen, int flags);

/* As gethostbyname(3), through nv_getaddrinfo: IPv4 addresses, in storage of
 * the calling thread until its next call; NULL and h_errno on failure. */
struct hostent* nv_gethostbyname(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* NV_RELEASE_RESOLVER_H_ */
