/* The C library's look-ups that go through its name-service switch cannot
 * work in a fully static binary: glibc would load its NSS modules
 * (libnss_files.so, libnss_dns.so) from the user's system at run time, the
 * very dependency static linking is meant to remove, and they need not fit
 * the glibc the binary was linked with. The release link therefore defines
 * entry points its libraries reach (libcurl's threaded resolver and gRPC's
 * native resolver call getaddrinfo; c-ares calls getservbyname and
 * getservbyport_r; OpenSSL's BIO layer calls getnameinfo and
 * gethostbyname), and glibc's NSS code is never linked:
 *
 *   getaddrinfo      through c-ares, which reads /etc/hosts, /etc/resolv.conf,
 *                    /etc/nsswitch.conf and /etc/host.conf itself and asks
 *                    the DNS servers over UDP and TCP, IPv4 and IPv6;
 *   gethostbyname    the same, IPv4 only;
 *   getnameinfo      numeric addresses (no reverse look-up), service names;
 *   getservbyname,
 *   getservbyport_r  from /etc/services.
 *
 * The functions are named nv_* so that tests can compare them with the C
 * library's own; with NV_STATIC_LIBC_EXPORT (the release link) they are also
 * defined under the C library's names, which then take the place of its. */
#define _GNU_SOURCE
#include "release/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "release/static_libc.h"

#define NV_SERVICES "/etc/services"

/* --- /etc/services ------------------------------------------------------ */

struct nv_servent_store {
  struct servent ent;
  char line[1024];
  char* aliases[64];
};
static __thread struct nv_servent_store nv_serv_store;

struct servent* nv_getservbyname_from(const char* name, const char* proto, const char* path) {
  struct nv_servent_store* st = &nv_serv_store;
  if (name == NULL) return NULL;
  FILE* f = fopen(path ? path : NV_SERVICES, "re");
  if (f == NULL) return NULL;
  struct servent* found = NULL;
  char* read = NULL;
  size_t cap = 0;
  ssize_t got;
  while (found == NULL && (got = nv_read_line(f, &read, &cap, sizeof st->line - 1)) >= 0) {
    memcpy(st->line, read, (size_t)got + 1);
    char* hash = strchr(st->line, '#');
    if (hash) *hash = '\0';
    char* save = NULL;
    char* s_name = strtok_r(st->line, " \t\r\n", &save);
    char* port_proto = s_name ? strtok_r(NULL, " \t\r\n", &save) : NULL;
    if (port_proto == NULL) continue;
    char* slash = strchr(port_proto, '/');
    if (slash == NULL || slash == port_proto || slash[1] == '\0') continue;
    *slash = '\0';
    char* end = NULL;
    long port = strtol(port_proto, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) continue;
    if (proto != NULL && strcmp(slash + 1, proto) != 0) continue;
    size_t n = 0;
    int match = strcmp(s_name, name) == 0;
    char* alias;
    while ((alias = strtok_r(NULL, " \t\r\n", &save)) != NULL &&
           n < sizeof st->aliases / sizeof st->aliases[0] - 1) {
      st->aliases[n++] = alias;
      if (strcmp(alias, name) == 0) match = 1;
    }
    st->aliases[n] = NULL;
    if (!match) continue;
    st->ent.s_name = s_name;
    st->ent.s_aliases = st->aliases;
    st->ent.s_port = (int)htons((uint16_t)port);
    st->ent.s_proto = slash + 1;
    found = &st->ent;
  }
  free(read);
  fclose(f);
  return found;
}

struct servent* nv_getservbyname(const char* name, const char* proto) {
  return nv_getservbyname_from(name, proto, NULL);
}

int nv_getservbyport_r_from(int port, const char* proto, struct servent* ent, char* buf, size_t len,
                            struct servent** result, const char* path) {
  *result = NULL;
  char num[8];
  snprintf(num, sizeof num, "%u", (unsigned)ntohs((uint16_t)port));
  /* A port number is a name no entry has: match by number instead. */
  FILE* f = fopen(path ? path : NV_SERVICES, "re");
  if (f == NULL) return 0;
  char* line = NULL;
  size_t cap = 0;
  int rc = ENOENT;
  while (nv_read_line(f, &line, &cap, 1023) >= 0) {
    char* hash = strchr(line, '#');
    if (hash) *hash = '\0';
    char* save = NULL;
    char* s_name = strtok_r(line, " \t\r\n", &save);
    char* port_proto = s_name ? strtok_r(NULL, " \t\r\n", &save) : NULL;
    char* slash = port_proto ? strchr(port_proto, '/') : NULL;
    if (slash == NULL) continue;
    *slash = '\0';
    if (strcmp(port_proto, num) != 0 || (proto != NULL && strcmp(slash + 1, proto) != 0)) continue;
    size_t need_name = strlen(s_name) + 1, need_proto = strlen(slash + 1) + 1;
    size_t align = (sizeof(char*) - (uintptr_t)buf % sizeof(char*)) % sizeof(char*);
    if (len < align + sizeof(char*) + need_name + need_proto) {
      rc = ERANGE;
      break;
    }
    char** aliases = (char**)(buf + align);
    aliases[0] = NULL; /* aliases are not kept */
    char* p = buf + align + sizeof(char*);
    memcpy(p, s_name, need_name);
    memcpy(p + need_name, slash + 1, need_proto);
    ent->s_name = p;
    ent->s_aliases = aliases;
    ent->s_port = port;
    ent->s_proto = p + need_name;
    *result = ent;
    rc = 0;
    break;
  }
  free(line);
  fclose(f);
  return rc == ENOENT ? 0 : rc;
}

int nv_getservbyport_r(int port, const char* proto, struct servent* ent, char* buf, size_t len,
                       struct servent** result) {
  return nv_getservbyport_r_from(port, proto, ent, buf, len, result, NULL);
}

/* --- getaddrinfo ---------------------------------------------------------- */

/* One result entry and its address in one allocation, as glibc's are, so
 * that freeing each entry frees its address too. */
struct nv_ai {
  struct addrinfo ai;
  struct sockaddr_storage addr;
};

static struct addrinfo* nv_ai_new(int family, const void* sa, socklen_t len,
                                  const struct addrinfo* hints) {
  struct nv_ai* e = calloc(1, sizeof *e);
  if (e == NULL || len > sizeof e->addr) {
    free(e);
    return NULL;
  }
  memcpy(&e->addr, sa, len);
  e->ai.ai_flags = hints->ai_flags;
  e->ai.ai_family = family;
  e->ai.ai_socktype = hints->ai_socktype;
  e->ai.ai_protocol = hints->ai_protocol;
  e->ai.ai_addrlen = len;
  e->ai.ai_addr = (struct sockaddr*)&e->addr;
  return &e->ai;
}

void nv_freeaddrinfo(struct addrinfo* ai) {
  while (ai != NULL) {
    struct addrinfo* next = ai->ai_next;
    free(ai->ai_canonname);
    free(ai); /* the struct nv_ai that starts with it */
    ai = next;
  }
}

static void nv_set_port(struct sockaddr* sa, uint16_t port) {
  if (sa->sa_family == AF_INET) {
    ((struct sockaddr_in*)sa)->sin_port = htons(port);
  } else if (sa->sa_family == AF_INET6) {
    ((struct sockaddr_in6*)sa)->sin6_port = htons(port);
  }
}

/* The port of `service` into *port: 0, or an EAI_* code. */
static int nv_service_port(const char* service, const struct addrinfo* hints,
                           const char* services_path, uint16_t* port) {
  *port = 0;
  if (service == NULL || *service == '\0') return 0;
  char* end = NULL;
  errno = 0;
  unsigned long n = strtoul(service, &end, 10);
  if (*end == '\0' && service[0] >= '0' && service[0] <= '9') {
    if (errno != 0 || n > 65535) return EAI_SERVICE;
    *port = (uint16_t)n;
    return 0;
  }
  if (hints->ai_flags & AI_NUMERICSERV) return EAI_NONAME;
  const char* proto = hints->ai_socktype == SOCK_DGRAM ? "udp" : "tcp";
  if (hints->ai_socktype != 0 && hints->ai_socktype != SOCK_STREAM &&
      hints->ai_socktype != SOCK_DGRAM) {
    return EAI_SERVICE;
  }
  struct servent* s = nv_getservbyname_from(service, proto, services_path);
  if (s == NULL) return EAI_SERVICE;
  *port = ntohs((uint16_t)s->s_port);
  return 0;
}

/* No host: the wildcard address to bind to (AI_PASSIVE) or the loopback
 * address to connect to, IPv6 first as glibc gives them before it sorts by
 * the machine's own addresses. */
static int nv_no_node(const struct addrinfo* hints, struct addrinfo** res) {
  struct addrinfo *head = NULL, **tail = &head;
  int passive = (hints->ai_flags & AI_PASSIVE) != 0;
  if (hints->ai_family == AF_UNSPEC || hints->ai_family == AF_INET6) {
    struct sockaddr_in6 sa6 = {.sin6_family = AF_INET6};
    sa6.sin6_addr = passive ? in6addr_any : in6addr_loopback;
    if ((*tail = nv_ai_new(AF_INET6, &sa6, sizeof sa6, hints)) == NULL) goto oom;
    tail = &(*tail)->ai_next;
  }
  if (hints->ai_family == AF_UNSPEC || hints->ai_family == AF_INET) {
    struct sockaddr_in sa4 = {.sin_family = AF_INET};
    sa4.sin_addr.s_addr = htonl(passive ? INADDR_ANY : INADDR_LOOPBACK);
    if ((*tail = nv_ai_new(AF_INET, &sa4, sizeof sa4, hints)) == NULL) goto oom;
  }
  *res = head;
  return 0;
oom:
  nv_freeaddrinfo(head);
  return EAI_MEMORY;
}

/* A numeric host, answered here: c-ares 1.18 sends some of them to the DNS
 * servers as names (and ignores AI_NUMERICHOST), which offline means a wait
 * and a failure for an address that needs no look-up. IPv4 in every form
 * inet_aton reads, as glibc's getaddrinfo; IPv6 with an optional %scope
 * (an interface name or number). Returns 1 with *rc set when `node` is
 * numeric, 0 when it is a name. */
static int nv_numeric(const char* node, const struct addrinfo* hints, struct addrinfo** res,
                      int* rc) {
  struct in_addr a4;
  if (inet_aton(node, &a4)) {
    if (hints->ai_family == AF_INET6) {
      *rc = EAI_ADDRFAMILY;
      return 1;
    }
    struct sockaddr_in sa4 = {.sin_family = AF_INET, .sin_addr = a4};
    *res = nv_ai_new(AF_INET, &sa4, sizeof sa4, hints);
    *rc = *res ? 0 : EAI_MEMORY;
    return 1;
  }
  char text[INET6_ADDRSTRLEN + 1 + IF_NAMESIZE + 1];
  if (strlen(node) >= sizeof text) return 0;
  strcpy(text, node);
  char* scope = strchr(text, '%');
  if (scope) *scope++ = '\0';
  struct sockaddr_in6 sa6 = {.sin6_family = AF_INET6};
  if (inet_pton(AF_INET6, text, &sa6.sin6_addr) != 1) return 0;
  if (hints->ai_family == AF_INET) {
    *rc = EAI_ADDRFAMILY;
    return 1;
  }
  if (scope) {
    char* end = NULL;
    unsigned long id = strtoul(scope, &end, 10);
    if (*scope != '\0' && *end == '\0' && id <= UINT32_MAX) {
      sa6.sin6_scope_id = (uint32_t)id;
    } else if ((sa6.sin6_scope_id = if_nametoindex(scope)) == 0) {
      *rc = EAI_NONAME;
      return 1;
    }
  }
  *res = nv_ai_new(AF_INET6, &sa6, sizeof sa6, hints);
  *rc = *res ? 0 : EAI_MEMORY;
  return 1;
}

struct nv_query {
  int done;
  int status;
  struct ares_addrinfo* result;
};

static void nv_query_done(void* arg, int status, int timeouts, struct ares_addrinfo* result) {
  struct nv_query* q = arg;
  (void)timeouts;
  q->done = 1;
  q->status = status;
  q->result = result;
}

static int nv_eai_of_ares(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENONAME:
    case ARES_ENODATA:
      return EAI_NONAME;
    case ARES_ENOMEM:
      return EAI_MEMORY;
    case ARES_EBADFAMILY:
    case ARES_ENOTIMP:
      return EAI_FAMILY;
    case ARES_ESERVICE:
      return EAI_SERVICE;
    case ARES_EBADFLAGS:
      return EAI_BADFLAGS;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
      return EAI_AGAIN;
    default:
      return EAI_FAIL;
  }
}

/* Runs the channel until the query's callback has been called. */
static void nv_wait(ares_channel ch, const struct nv_query* q) {
  while (!q->done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    struct pollfd fds[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) {
        fds[n].fd = socks[i];
        fds[n].events = events;
        fds[n].revents = 0;
        ++n;
      }
    }
    struct timeval tv;
    struct timeval* left = ares_timeout(ch, NULL, &tv);
    int ms = 1000;
    if (left != NULL) {
      long long t = (long long)left->tv_sec * 1000 + (left->tv_usec + 999) / 1000;
      ms = t > INT_MAX ? INT_MAX : (int)t;
    }
    int ready = poll(fds, n, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD); /* timeouts */
      continue;
    }
    for (nfds_t i = 0; i < n && !q->done; ++i) {
      if (fds[i].revents == 0) continue;
      int in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      int out = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      ares_process_fd(ch, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}

static pthread_once_t nv_ares_once = PTHREAD_ONCE_INIT;
static int nv_ares_init_status = ARES_SUCCESS;
static void nv_ares_init(void) { nv_ares_init_status = ares_library_init(ARES_LIB_INIT_ALL); }

int nv_getaddrinfo_from(const char* node, const char* service, const struct addrinfo* hints_in,
                        struct addrinfo** res, const char* services_path, int env_hosts) {
  static const struct addrinfo no_hints = {.ai_family = AF_UNSPEC};
  const struct addrinfo* hints = hints_in ? hints_in : &no_hints;
  const int known = AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST | AI_NUMERICSERV | AI_V4MAPPED |
                    AI_ALL | AI_ADDRCONFIG | AI_IDN | AI_CANONIDN;
  if (res == NULL) return EAI_FAIL;
  *res = NULL;
  if (hints->ai_flags & ~known) return EAI_BADFLAGS;
  if ((hints->ai_flags & AI_CANONNAME) && node == NULL) return EAI_BADFLAGS;
  if (hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET &&
      hints->ai_family != AF_INET6) {
    return EAI_FAMILY;
  }
  if (node == NULL && service == NULL) return EAI_NONAME;
  uint16_t port;
  int rc = nv_service_port(service, hints, services_path, &port);
  if (rc != 0) return rc;
  if (node == NULL) {
    rc = nv_no_node(hints, res);
    for (struct addrinfo* a = *res; a != NULL; a = a->ai_next) nv_set_port(a->ai_addr, port);
    return rc;
  }

  if (nv_numeric(node, hints, res, &rc)) {
    if (rc == 0 && (hints->ai_flags & AI_CANONNAME) &&
        ((*res)->ai_canonname = strdup(node)) == NULL) {
      rc = EAI_MEMORY;
    }
    if (rc == 0) {
      nv_set_port((*res)->ai_addr, port);
    } else {
      nv_freeaddrinfo(*res);
      *res = NULL;
    }
    return rc;
  }
  if (hints->ai_flags & AI_NUMERICHOST) return EAI_NONAME;

  pthread_once(&nv_ares_once, nv_ares_init);
  if (nv_ares_init_status != ARES_SUCCESS) return EAI_FAIL;
  ares_channel ch;
  if (ares_init(&ch) != ARES_SUCCESS) return EAI_SYSTEM;
  struct ares_addrinfo_hints ah = {.ai_family = hints->ai_family,
                                   .ai_socktype = hints->ai_socktype,
                                   .ai_protocol = hints->ai_protocol};
  if (hints->ai_flags & AI_CANONNAME) ah.ai_flags |= ARES_AI_CANONNAME;
  if (hints->ai_flags & AI_NUMERICHOST) ah.ai_flags |= ARES_AI_NUMERICHOST;
  if (hints->ai_flags & AI_PASSIVE) ah.ai_flags |= ARES_AI_PASSIVE;
  if (hints->ai_flags & AI_V4MAPPED) ah.ai_flags |= ARES_AI_V4MAPPED;
  if (hints->ai_flags & AI_ALL) ah.ai_flags |= ARES_AI_ALL;
  if (hints->ai_flags & AI_ADDRCONFIG) ah.ai_flags |= ARES_AI_ADDRCONFIG;
  if (env_hosts) ah.ai_flags |= ARES_AI_ENVHOSTS;
  /* The port was found above; c-ares gets none, so that it never looks a
   * service up itself. */
  struct nv_query q = {0, ARES_SUCCESS, NULL};
  ares_getaddrinfo(ch, node, NULL, &ah, nv_query_done, &q);
  nv_wait(ch, &q);
  ares_destroy(ch);
  if (q.status != ARES_SUCCESS) {
    ares_freeaddrinfo(q.result);
    return nv_eai_of_ares(q.status);
  }

  struct addrinfo *head = NULL, **tail = &head;
  rc = 0;
  for (struct ares_addrinfo_node* n = q.result ? q.result->nodes : NULL; n != NULL;
       n = n->ai_next) {
    if (n->ai_family != AF_INET && n->ai_family != AF_INET6) continue;
    struct addrinfo one = *hints;
    if (n->ai_socktype) one.ai_socktype = n->ai_socktype;
    if (n->ai_protocol) one.ai_protocol = n->ai_protocol;
    struct addrinfo* a = nv_ai_new(n->ai_family, n->ai_addr, n->ai_addrlen, &one);
    if (a == NULL) {
      rc = EAI_MEMORY;
      break;
    }
    nv_set_port(a->ai_addr, port);
    *tail = a;
    tail = &a->ai_next;
  }
  if (rc == 0 && head == NULL) rc = EAI_NONAME;
  if (rc == 0 && (hints->ai_flags & AI_CANONNAME)) {
    /* The last name of a CNAME chain is the canonical one. */
    const char* canon = q.result->name;
    for (struct ares_addrinfo_cname* c = q.result->cnames; c != NULL; c = c->next) {
      if (c->name) canon = c->name;
    }
    if ((head->ai_canonname = strdup(canon ? canon : node)) == NULL) rc = EAI_MEMORY;
  }
  ares_freeaddrinfo(q.result);
  if (rc != 0) {
    nv_freeaddrinfo(head);
    return rc;
  }
  *res = head;
  return 0;
}

int nv_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                   struct addrinfo** res) {
  return nv_getaddrinfo_from(node, service, hints, res, NULL, 0);
}

/* Numeric answers only: nothing the plug-in does needs a reverse look-up,
 * and OpenSSL, its one caller, formats addresses with it. */
int nv_getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen,
                   char* serv, socklen_t servlen, int flags) {
  const void* addr;
  uint16_t port;
  uint32_t scope = 0;
  if (sa == NULL) return EAI_FAMILY;
  if (sa->sa_family == AF_INET && salen >= (socklen_t)sizeof(struct sockaddr_in)) {
    addr = &((const struct sockaddr_in*)sa)->sin_addr;
    port = ((const struct sockaddr_in*)sa)->sin_port;
  } else if (sa->sa_family == AF_INET6 && salen >= (socklen_t)sizeof(struct sockaddr_in6)) {
    addr = &((const struct sockaddr_in6*)sa)->sin6_addr;
    port = ((const struct sockaddr_in6*)sa)->sin6_port;
    scope = ((const struct sockaddr_in6*)sa)->sin6_scope_id;
  } else {
    return EAI_FAMILY;
  }
  if (host != NULL && hostlen > 0) {
    if (flags & NI_NAMEREQD) return EAI_NONAME;
    if (inet_ntop(sa->sa_family, addr, host, hostlen) == NULL) return EAI_OVERFLOW;
    if (scope != 0) {
      size_t used = strlen(host);
      int n = snprintf(host + used, hostlen - used, "%%%u", (unsigned)scope);
      if (n < 0 || (size_t)n >= hostlen - used) return EAI_OVERFLOW;
    }
  }
  if (serv != NULL && servlen > 0) {
    struct servent ent, *found = NULL;
    char buf[512];
    if (!(flags & NI_NUMERICSERV)) {
      nv_getservbyport_r(port, (flags & NI_DGRAM) ? "udp" : "tcp", &ent, buf, sizeof buf, &found);
    }
    int n = found ? snprintf(serv, servlen, "%s", found->s_name)
                  : snprintf(serv, servlen, "%u", (unsigned)ntohs(port));
    if (n < 0 || (socklen_t)n >= servlen) return EAI_OVERFLOW;
  }
  return 0;
}

/* The IPv4 addresses of a name, in storage of the calling thread. */
struct nv_hostent_store {
  struct hostent ent;
  char name[256];
  char* aliases[1];
  struct in_addr addrs[32];
  char* list[33];
};
static __thread struct nv_hostent_store nv_host_store;

struct hostent* nv_gethostbyname(const char* name) {
  struct nv_hostent_store* st = &nv_host_store;
  struct addrinfo hints = {
      .ai_family = AF_INET, .ai_socktype = SOCK_STREAM, .ai_flags = AI_CANONNAME};
  struct addrinfo* res = NULL;
  int rc = nv_getaddrinfo(name, NULL, &hints, &res);
  if (rc != 0 || res == NULL) {
    /* Success with no address is a name without one. */
    h_errno = rc == 0            ? NO_DATA
              : rc == EAI_AGAIN  ? TRY_AGAIN
              : rc == EAI_NONAME ? HOST_NOT_FOUND
                                 : NO_RECOVERY;
    return NULL;
  }
  size_t n = 0;
  for (struct addrinfo* a = res; a != NULL && n < sizeof st->addrs / sizeof st->addrs[0];
       a = a->ai_next) {
    st->addrs[n] = ((struct sockaddr_in*)a->ai_addr)->sin_addr;
    st->list[n] = (char*)&st->addrs[n];
    ++n;
  }
  st->list[n] = NULL;
  snprintf(st->name, sizeof st->name, "%s", res->ai_canonname ? res->ai_canonname : name);
  nv_freeaddrinfo(res);
  st->aliases[0] = NULL;
  st->ent.h_name = st->name;
  st->ent.h_aliases = st->aliases;
  st->ent.h_addrtype = AF_INET;
  st->ent.h_length = sizeof(struct in_addr);
  st->ent.h_addr_list = st->list;
  return &st->ent;
}

#ifdef NV_STATIC_LIBC_EXPORT
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  return nv_getaddrinfo(node, service, hints, res);
}

void freeaddrinfo(struct addrinfo* ai) { nv_freeaddrinfo(ai); }

struct servent* getservbyname(const char* name, const char* proto) {
  return nv_getservbyname(name, proto);
}

int getservbyport_r(int port, const char* proto, struct servent* ent, char* buf, size_t len,
                    struct servent** result) {
  return nv_getservbyport_r(port, proto, ent, buf, len, result);
}

int getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen,
                char* serv, socklen_t servlen, int flags) {
  return nv_getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}

struct hostent* gethostbyname(const char* name) {
  return nv_gethostbyname(name);
}
#endif
