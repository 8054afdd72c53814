// Fuzz target for the static release's readers of /etc/passwd and
// /etc/services (src/release): any bytes as either file. Every answer must
// be a well-formed entry of what was asked (the uid, the service name or
// port and protocol) that begins a line of the file, its strings inside the
// caller's buffer, or none; a buffer too small is ERANGE. getaddrinfo with a
// numeric host must give the port that getservbyname gives, and the input's
// first word as a host must be refused unless it is a numeric address, which
// it must give.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "release/resolver.h"
#include "release/static_libc.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// The input as a file the readers open by name, in memory: one per process,
// rewritten for each input.
const std::string& InputFile(const uint8_t* data, size_t size) {
  static int fd = memfd_create("nv-fuzz-etc", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Check(fd >= 0 && ftruncate(fd, 0) == 0, "memfd");
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    Check(n > 0, "write the input");
    done += static_cast<size_t>(n);
  }
  return path;
}

// The input being read, for the checks that an entry begins a line.
std::string_view input;

// Whether a line of the input starts with `prefix` (after the blanks that
// the services reader skips, when `blanks`), followed by one of `then`: a reader must never take
// the middle of a line for an entry.
bool BeginsALine(const std::string& prefix, bool blanks, std::string_view then) {
  for (size_t start = 0; start <= input.size();) {
    size_t at = start;
    while (blanks && at < input.size() &&
           std::string_view(" \t\r").find(input[at]) != std::string_view::npos) {
      ++at;
    }
    if (input.compare(at, prefix.size(), prefix) == 0 &&
        (then.empty() || (at + prefix.size() < input.size() &&
                          then.find(input[at + prefix.size()]) != std::string_view::npos))) {
      return true;
    }
    size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

bool Inside(const char* s, const std::vector<char>& buf) {
  if (s < buf.data() || s >= buf.data() + buf.size()) return false;
  return std::memchr(s, '\0', static_cast<size_t>(buf.data() + buf.size() - s)) != nullptr;
}

void Passwd(uid_t uid, size_t len, const std::string& path) {
  passwd pw{};
  passwd* result = &pw;
  std::vector<char> buf(len);  // exactly `len`, so that a write past it is seen
  int rc = nv_getpwuid_r_from(uid, &pw, buf.data(), buf.size(), &result, path.c_str());
  Check(rc == 0 || rc == ERANGE, "getpwuid_r: 0 or ERANGE");
  if (rc != 0 || result == nullptr) {
    Check(result == nullptr, "getpwuid_r: no entry on failure");
    return;
  }
  Check(result == &pw && pw.pw_uid == uid, "getpwuid_r: the entry of the uid asked");
  const char* fields[] = {pw.pw_name, pw.pw_passwd, pw.pw_gecos, pw.pw_dir, pw.pw_shell};
  for (const char* f : fields) {
    Check(Inside(f, buf), "getpwuid_r: strings in the caller's buffer");
    Check(std::strpbrk(f, ":\n") == nullptr, "getpwuid_r: a field holds no separator");
  }
  Check(pw.pw_name[0] != '\0' && pw.pw_name[0] != '+' && pw.pw_name[0] != '-',
        "getpwuid_r: a user's name");
  Check(BeginsALine(std::string(pw.pw_name) + ":" + pw.pw_passwd + ":", false, ""),
        "getpwuid_r: the entry begins a line");
}

// The first word of the input, as a service name to look up.
std::string FirstWord(const uint8_t* data, size_t size) {
  std::string w;
  for (size_t i = 0; i < size && w.size() < 64; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == '\0') {
      if (!w.empty()) break;
      continue;
    }
    w.push_back(c);
  }
  return w;
}

void ServiceByName(const std::string& name, const char* proto, const std::string& path) {
  servent* s = nv_getservbyname_from(name.c_str(), proto, path.c_str());
  int port = -1;
  if (s != nullptr) {
    bool named = name == s->s_name;
    for (char** a = s->s_aliases; *a != nullptr; ++a) named = named || name == *a;
    Check(named, "getservbyname: the entry of the name asked");
    Check(proto == nullptr || std::strcmp(s->s_proto, proto) == 0,
          "getservbyname: the protocol asked");
    Check(std::strpbrk(s->s_name, " \t\r\n#") == nullptr, "getservbyname: a name is one word");
    Check(BeginsALine(s->s_name, true, " \t\r"), "getservbyname: the entry begins a line");
    port = ntohs(static_cast<uint16_t>(s->s_port));
  }
  if (proto == nullptr || name.empty() || (name[0] >= '0' && name[0] <= '9')) return;
  // The same name through getaddrinfo, with a host that needs no resolver.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = std::strcmp(proto, "udp") == 0 ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = nv_getaddrinfo_from("127.0.0.1", name.c_str(), &hints, &res, path.c_str(), 0);
  if (port < 0) {
    Check(rc != 0 && res == nullptr, "getaddrinfo: no port for an unknown service");
    return;
  }
  Check(rc == 0 && res != nullptr, "getaddrinfo: the service's port");
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  Check(ntohs(in->sin_port) == port, "getaddrinfo: the port getservbyname gives");
  nv_freeaddrinfo(res);
}

void ServiceByPort(int port, const char* proto, size_t len, const std::string& path) {
  servent ent{};
  servent* result = &ent;
  std::vector<char> buf(len);
  int net_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
  int rc =
      nv_getservbyport_r_from(net_port, proto, &ent, buf.data(), buf.size(), &result, path.c_str());
  Check(rc == 0 || rc == ERANGE, "getservbyport_r: 0 or ERANGE");
  if (rc != 0 || result == nullptr) {
    Check(result == nullptr, "getservbyport_r: no entry on failure");
    return;
  }
  Check(result == &ent && ent.s_port == net_port, "getservbyport_r: the entry of the port asked");
  Check(Inside(ent.s_name, buf) && Inside(ent.s_proto, buf),
        "getservbyport_r: strings in the buffer");
  Check(proto == nullptr || std::strcmp(ent.s_proto, proto) == 0,
        "getservbyport_r: the protocol asked");
  Check(ent.s_aliases != nullptr && ent.s_aliases[0] == nullptr, "getservbyport_r: no aliases");
  Check(BeginsALine(ent.s_name, true, " \t\r"), "getservbyport_r: the entry begins a line");
}

// A host name from outside (an api_url) answered as a numeric address, with
// no look-up: only an address inet_aton or inet_pton reads, as that address.
void NumericHost(const std::string& node) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = nv_getaddrinfo_from(node.c_str(), "80", &hints, &res, nullptr, 0);
  if (rc != 0) {
    Check(res == nullptr, "getaddrinfo: no list on failure");
    return;
  }
  Check(res != nullptr && res->ai_addr != nullptr && res->ai_addr->sa_family == res->ai_family,
        "getaddrinfo: an address of its family");
  if (res->ai_family == AF_INET) {
    in_addr want{};
    Check(inet_aton(node.c_str(), &want) != 0, "getaddrinfo: IPv4 only from what inet_aton reads");
    const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    Check(in->sin_addr.s_addr == want.s_addr && ntohs(in->sin_port) == 80,
          "getaddrinfo: the IPv4 address and port");
  } else {
    Check(res->ai_family == AF_INET6, "getaddrinfo: IPv4 or IPv6");
    in6_addr want{};
    const std::string text = node.substr(0, node.find('%'));
    Check(inet_pton(AF_INET6, text.c_str(), &want) == 1, "getaddrinfo: IPv6 only from an address");
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(res->ai_addr);
    Check(std::memcmp(&in6->sin6_addr, &want, sizeof want) == 0 && ntohs(in6->sin6_port) == 80,
          "getaddrinfo: the IPv6 address and port");
  }
  nv_freeaddrinfo(res);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputFile(data, size);
  input = std::string_view(reinterpret_cast<const char*>(data), size);
  // A uid and a port of the input's own, so that the fuzzer can reach any.
  uint32_t own = 0;
  // (An empty input may come as a null pointer, which memcpy must not see.)
  if (size > 0) std::memcpy(&own, data, size < sizeof own ? size : sizeof own);
  for (uid_t uid : {uid_t{0}, uid_t{1000}, static_cast<uid_t>(own)}) {
    for (size_t len : {size_t{1}, size_t{64}, size_t{8192}}) Passwd(uid, len, path);
  }
  NumericHost(FirstWord(data, size));
  for (const char* proto : {static_cast<const char*>(nullptr), "tcp", "udp"}) {
    for (const std::string& name : {std::string("http"), FirstWord(data, size)}) {
      ServiceByName(name, proto, path);
    }
    for (int port : {80, 443, static_cast<int>(own & 0xffff)}) {
      for (size_t len : {size_t{1}, size_t{24}, size_t{2048}})
        ServiceByPort(port, proto, len, path);
    }
  }
  return 0;
}
