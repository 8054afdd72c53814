// The static release binary's getaddrinfo and getservbyname (over c-ares and
// /etc/services) give what the C library's own give, for the inputs both can
// answer without a network, and read the hosts file as glibc's files module
// does.
#include "release/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One result entry as (family, address text, port, socket type).
using Entry = std::tuple<int, std::string, int, int>;

// Flattens a result list, in its order, into values that can be compared, and checks that each
// address length and inner family fit the entry's family. Another family would give an empty text
// and port -1. The list stays the caller's to free. inet_ntop writes no scope, so fe80::1%1
// appears as fe80::1.
std::vector<Entry> Entries(const addrinfo* ai) {
  std::vector<Entry> out;
  for (; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    int port = -1;
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      EXPECT_EQ(ai->ai_addrlen, sizeof(sockaddr_in));
      inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
      port = ntohs(sa->sin_port);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      EXPECT_EQ(ai->ai_addrlen, sizeof(sockaddr_in6));
      inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
      port = ntohs(sa->sin6_port);
    }
    EXPECT_EQ(ai->ai_addr->sa_family, ai->ai_family);
    out.emplace_back(ai->ai_family, text, port, ai->ai_socktype);
  }
  return out;
}

// Labels a case for SCOPED_TRACE. Null is replaced by a text because building a string from a null
// pointer is undefined.
std::string Describe(const char* node, const char* service, int family, int flags) {
  return std::string("node=") + (node ? node : "(null)") +
         " service=" + (service ? service : "(null)") + " family=" + std::to_string(family) +
         " flags=" + std::to_string(flags);
}

// Runs each case through both resolvers with the same hints and compares the entries. The inputs
// are numeric addresses or no node at all, so no name server is needed.
TEST(StaticResolver, AgreesWithTheCLibraryWithoutANetwork) {
  struct Case {
    const char* node;
    const char* service;
    int family;
    int flags;
  } cases[] = {
      {"127.0.0.1", "443", AF_UNSPEC, 0},
      {"127.0.0.1", "443", AF_INET, AI_NUMERICHOST},
      {"::1", "8080", AF_UNSPEC, 0},
      {"::1", "8080", AF_INET6, AI_NUMERICHOST | AI_NUMERICSERV},
      {"fd00::1:2", nullptr, AF_UNSPEC, 0},
      {"10.20.30.40", "0", AF_INET, AI_PASSIVE},
      {nullptr, "9000", AF_INET, AI_PASSIVE},
      {nullptr, "9000", AF_INET6, AI_PASSIVE},
      {nullptr, "9000", AF_UNSPEC, AI_PASSIVE},
      {nullptr, "9000", AF_INET, 0},
      {nullptr, "9000", AF_UNSPEC, 0},
      {"127.0.0.1", "https", AF_INET, 0},
      {"127.1", "80", AF_INET, 0},  // inet_aton's short forms, as glibc reads them
      {"0x7f.0.0.1", "80", AF_UNSPEC, 0},
      {"fe80::1%1", "80", AF_INET6, 0},    // a numeric scope
      {"fe80::1%lo", "80", AF_UNSPEC, 0},  // an interface's name as the scope
      {"::ffff:10.0.0.1", "80", AF_UNSPEC, AI_CANONNAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.node, c.service, c.family, c.flags));
    addrinfo hints{};
    hints.ai_family = c.family;
    hints.ai_flags = c.flags;
    // With the socket type left at 0, getaddrinfo would give an entry for each socket type per
    // address; this keeps it to one.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* want = nullptr;
    ASSERT_EQ(getaddrinfo(c.node, c.service, &hints, &want), 0);
    addrinfo* got = nullptr;
    ASSERT_EQ(nv_getaddrinfo(c.node, c.service, &hints, &got), 0);
    if (c.family == AF_UNSPEC) {
      // glibc sorts by the machine's own addresses (RFC 6724): the same
      // entries, in an order that depends on where the test runs.
      auto g = Entries(got), w = Entries(want);
      // A multiset ignores the order but still counts duplicates, so an address returned twice by
      // one side fails here where a plain set would hide it.
      EXPECT_EQ(std::multiset<Entry>(g.begin(), g.end()), std::multiset<Entry>(w.begin(), w.end()));
    } else {
      // With a single family asked for, the order must match as well.
      EXPECT_EQ(Entries(got), Entries(want));
    }
    // Each list goes back to the library that allocated it.
    freeaddrinfo(want);
    nv_freeaddrinfo(got);
  }
}

// Each case must fail with the C library's own error code, not just with some error. Case by case
// the hints differ from valid ones in one respect, noted beside it.
TEST(StaticResolver, RefusesWhatTheCLibraryRefuses) {
  struct Case {
    const char* node;
    const char* service;
    int family;
    int flags;
    int socktype;
  } cases[] = {
      {nullptr, nullptr, AF_UNSPEC, 0, SOCK_STREAM},         // nothing to look up
      {"127.0.0.1", "80", AF_UNIX, 0, SOCK_STREAM},          // no such family here
      {"127.0.0.1", "80", AF_UNSPEC, 0x10000, SOCK_STREAM},  // unknown flag
      {"not-an-address", "80", AF_UNSPEC, AI_NUMERICHOST,
       SOCK_STREAM},  // a name where a number must be
      {"127.0.0.1", "http", AF_UNSPEC, AI_NUMERICSERV,
       SOCK_STREAM},  // a service name where a port must be
      {"127.0.0.1", "no-such-service-here", AF_UNSPEC, 0, SOCK_STREAM},  // unknown service
      {nullptr, "80", AF_UNSPEC, AI_CANONNAME, SOCK_STREAM},     // a canonical name of nothing
      {"127.0.0.1", "80", AF_INET6, 0, SOCK_STREAM},             // an IPv4 address for IPv6 only
      {"::1", "80", AF_INET, 0, SOCK_STREAM},                    // and the other way round
      {"fe80::1%no-such-if0", "80", AF_UNSPEC, 0, SOCK_STREAM},  // an unknown interface
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.node, c.service, c.family, c.flags));
    addrinfo hints{};
    hints.ai_family = c.family;
    hints.ai_flags = c.flags;
    hints.ai_socktype = c.socktype;
    addrinfo* want = nullptr;
    int want_rc = getaddrinfo(c.node, c.service, &hints, &want);
    // Starts as a non-null pointer that is no result list, so a null afterwards proves that the
    // call wrote to it.
    addrinfo* got = reinterpret_cast<addrinfo*>(&hints);  // must be reset on failure
    int got_rc = nv_getaddrinfo(c.node, c.service, &hints, &got);
    EXPECT_NE(got_rc, 0);
    EXPECT_EQ(got, nullptr);
    // If the C library accepts a case there is no error code to compare with; the test fails with
    // the number of entries it gave.
    if (want_rc == 0) {
      ADD_FAILURE() << "the C library answers this case: " << Entries(want).size() << " entries";
      freeaddrinfo(want);
    } else {
      EXPECT_EQ(got_rc, want_rc) << gai_strerror(got_rc) << " vs " << gai_strerror(want_rc);
    }
  }
}

// Gives each test its own hosts and services files in a new temporary directory. The hosts file
// reaches c-ares through the CARES_HOSTS environment variable, while the services file is passed
// by path to the `_from` functions.
class HostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/nv-resolver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    hosts_ = dir_ + "/hosts";
    std::ofstream(hosts_) << "# a test hosts file\n"
                             "127.0.0.1 localhost\n"
                             "10.1.2.3   api.norvane.test  api  # IPv4\n"
                             "fd00::5    api.norvane.test\n"
                             "192.0.2.7 only4.norvane.test\n";
    services_ = dir_ + "/services";
    // The entries cover aliases, one name under two protocols, a port that is not a number, and a
    // port without a protocol.
    std::ofstream(services_) << "# services\n"
                                "norvane-api  7443/tcp  nvapi nv  # the API\n"
                                "norvane-api  7444/udp\n"
                                "broken       notaport/tcp\n"
                                "alsobroken   77\n"
                             // A line too long for the readers: its tail
                             // must not be read as an entry of its own.
                             << "longline 7445/tcp " << std::string(1100, 'x')
                             << " forged 7446/tcp\n";
    // The environment belongs to the whole process, so TearDown must unset this again or later
    // tests would read a file that is gone.
    setenv("CARES_HOSTS", hosts_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CARES_HOSTS");
    std::remove(hosts_.c_str());
    std::remove(services_.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir_.c_str());
  }
  // Resolves with the fixture's services file and returns the resolver's code. On success *out is
  // replaced, and *canon is too if the first entry has a canonical name; on failure both keep
  // their earlier contents.
  int Lookup(const char* node, const char* service, int family, int flags, std::vector<Entry>* out,
             std::string* canon = nullptr) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = flags;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = nv_getaddrinfo_from(node, service, &hints, &res, services_.c_str(), 1);
    if (rc == 0) {
      *out = Entries(res);
      // The name belongs to the result list, so it is copied before the list is freed.
      if (canon && res->ai_canonname) *canon = res->ai_canonname;
      nv_freeaddrinfo(res);
    }
    return rc;
  }
  std::string dir_, hosts_, services_;
};

// The lookups use different ports, 7443, then 1, then 2, so an answer left over from the lookup
// before could not pass.
TEST_F(HostsFile, NamesResolveFromIt) {
  std::vector<Entry> got;
  ASSERT_EQ(Lookup("api.norvane.test", "7443", AF_UNSPEC, 0, &got), 0);
  // The two addresses come from two separate lines of the hosts file for the same name. They are
  // compared as sets because the order between families is not what is tested.
  std::set<Entry> want = {{AF_INET, "10.1.2.3", 7443, SOCK_STREAM},
                          {AF_INET6, "fd00::5", 7443, SOCK_STREAM}};
  EXPECT_EQ(std::set<Entry>(got.begin(), got.end()), want);

  ASSERT_EQ(Lookup("api.norvane.test", "7443", AF_INET, 0, &got), 0);
  EXPECT_EQ(got, (std::vector<Entry>{{AF_INET, "10.1.2.3", 7443, SOCK_STREAM}}));
  ASSERT_EQ(Lookup("API.Norvane.Test", "1", AF_INET6, 0, &got), 0);  // names are case-blind
  EXPECT_EQ(got, (std::vector<Entry>{{AF_INET6, "fd00::5", 1, SOCK_STREAM}}));
  ASSERT_EQ(Lookup("api", "2", AF_INET, 0, &got), 0);  // an alias
  EXPECT_EQ(got, (std::vector<Entry>{{AF_INET, "10.1.2.3", 2, SOCK_STREAM}}));
}

TEST_F(HostsFile, CanonicalNameAndServiceNames) {
  std::vector<Entry> got;
  std::string canon;
  // The alias "api" must give the first name on its line as the canonical name. The service is
  // listed as 7443/tcp and 7444/udp; the SOCK_STREAM hint selects the tcp port.
  ASSERT_EQ(Lookup("api", "norvane-api", AF_INET, AI_CANONNAME, &got, &canon), 0);
  EXPECT_EQ(got, (std::vector<Entry>{{AF_INET, "10.1.2.3", 7443, SOCK_STREAM}}));
  EXPECT_EQ(canon, "api.norvane.test");
  // This host has only an IPv4 line: with AF_UNSPEC the absent IPv6 address is no error, and one
  // entry comes back.
  ASSERT_EQ(Lookup("only4.norvane.test", "nvapi", AF_UNSPEC, 0, &got), 0);  // a service alias
  EXPECT_EQ(got, (std::vector<Entry>{{AF_INET, "192.0.2.7", 7443, SOCK_STREAM}}));
  // The host itself resolves, as shown above, so the error can only come from the service:
  // "notaport" is no number, and the bare 77 names no protocol.
  EXPECT_EQ(Lookup("only4.norvane.test", "broken", AF_UNSPEC, 0, &got), EAI_SERVICE);
  EXPECT_EQ(Lookup("only4.norvane.test", "alsobroken", AF_UNSPEC, 0, &got), EAI_SERVICE);
}

// An alias counts only for the protocol of its own line: "nv" is found for tcp but not for udp. A
// null protocol accepts any, and the first matching line wins, so "norvane-api" gives 7443 and not
// 7444.
TEST_F(HostsFile, ServicesByNameAndProtocol) {
  struct Case {
    const char* name;
    const char* proto;
    int port;  // -1: none
    const char* official;
  } cases[] = {
      {"norvane-api", "tcp", 7443, "norvane-api"},
      {"norvane-api", "udp", 7444, "norvane-api"},
      {"nv", "tcp", 7443, "norvane-api"},
      {"nv", "udp", -1, nullptr},
      {"norvane-api", nullptr, 7443, "norvane-api"},
      {"broken", "tcp", -1, nullptr},
      {"alsobroken", nullptr, -1, nullptr},
      {"the-api", "tcp", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + (c.proto ? c.proto : "(any)"));
    servent* s = nv_getservbyname_from(c.name, c.proto, services_.c_str());
    if (c.port < 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    // s_port holds the port in network byte order.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), c.port);
    // A lookup by alias still reports the official name, so "nv" gives "norvane-api".
    EXPECT_STREQ(s->s_name, c.official);
  }
  // A services file that cannot be opened counts as one without entries.
  EXPECT_EQ(nv_getservbyname_from("norvane-api", "tcp", (dir_ + "/missing").c_str()), nullptr);
}

// Port 7444 is listed for udp only, so asking for tcp finds nothing. Ports 7445 and 7446 stand on
// the overlong line, and neither its start nor its tail may count as an entry. In the last case
// "norvane-api" needs 12 bytes with its terminator, which 8 cannot hold, hence ERANGE.
TEST_F(HostsFile, ServicesByPort) {
  struct Case {
    int port;
    const char* proto;
    size_t buf;
    int rc;
    const char* name;  // nullptr: none
  } cases[] = {
      {7443, "tcp", 256, 0, "norvane-api"}, {7444, "udp", 256, 0, "norvane-api"},
      {7444, "tcp", 256, 0, nullptr},       {7443, nullptr, 256, 0, "norvane-api"},
      {7445, "tcp", 256, 0, nullptr},       {7446, "tcp", 256, 0, nullptr},
      {7443, "tcp", 8, ERANGE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + "/" + (c.proto ? c.proto : "(any)"));
    servent ent{};
    // Starts non-null, so that the cases without a result show that the call resets it.
    servent* result = &ent;
    std::vector<char> buf(c.buf);
    // Like the C library's getservbyport_r, this takes the port in network byte order, held in an
    // int.
    int rc =
        nv_getservbyport_r_from(static_cast<int>(htons(static_cast<uint16_t>(c.port))), c.proto,
                                &ent, buf.data(), buf.size(), &result, services_.c_str());
    // "Not found" is a return of 0 with a null result; a non-zero code is kept for real errors
    // such as a buffer that is too small.
    EXPECT_EQ(rc, c.rc);
    if (c.name == nullptr) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_EQ(result, &ent);
    EXPECT_STREQ(ent.s_name, c.name);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(ent.s_port)), c.port);
    // The strings must lie in the caller's buffer, since the entry has to stay valid without any
    // storage of the resolver's own. The name may not start before the buffer, nor the protocol at
    // or after its end.
    EXPECT_GE(ent.s_name, buf.data());
    EXPECT_LT(ent.s_proto, buf.data() + buf.size());
  }
}

TEST(StaticResolver, RefusesAPortOutOfRange) {
  // glibc takes 70000 as port 4464 (the low 16 bits); a port that is no
  // port is an error here.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // 65536 is the first value past the range, 70000 would wrap to a valid port, and the
  // twenty-digit number does not fit in 64 bits, so overflow while parsing must end in the same
  // error.
  for (const char* service : {"65536", "70000", "99999999999999999999"}) {
    addrinfo* got = nullptr;
    EXPECT_EQ(nv_getaddrinfo("127.0.0.1", service, &hints, &got), EAI_SERVICE) << service;
    EXPECT_EQ(got, nullptr);
  }
  // 65535 is the highest valid port and must still be accepted.
  addrinfo* got = nullptr;
  ASSERT_EQ(nv_getaddrinfo("127.0.0.1", "65535", &hints, &got), 0);
  EXPECT_EQ(Entries(got), (std::vector<Entry>{{AF_INET, "127.0.0.1", 65535, SOCK_STREAM}}));
  nv_freeaddrinfo(got);
}

// Uses the machine's own services database, so the expected values come from the C library at run
// time. A service missing there must be missing here too.
TEST(StaticResolver, SystemServicesAsTheCLibraryReadsThem) {
  for (const char* name : {"https", "http", "ssh", "domain"}) {
    for (const char* proto : {"tcp", "udp"}) {
      SCOPED_TRACE(std::string(name) + "/" + proto);
      servent* want = getservbyname(name, proto);
      // getservbyname returns static storage that a later call may overwrite, so the port and name
      // are copied before the second lookup.
      int want_port = want ? want->s_port : -1;
      std::string want_name = want ? want->s_name : "";
      servent* got = nv_getservbyname(name, proto);
      if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
        continue;
      }
      ASSERT_NE(got, nullptr);
      // Both ports are in network byte order, so they are compared without conversion.
      EXPECT_EQ(got->s_port, want_port);
      EXPECT_EQ(got->s_name, want_name);
    }
  }
}

// Compares host and service texts with the C library's for both families. NI_NUMERICHOST is set in
// each compared case, because without it the C library might look up a name, which would depend on
// the network.
TEST(StaticResolver, NameInfoIsNumericAsTheCLibrarysNumericOne) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(443);
  inet_pton(AF_INET, "192.0.2.10", &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(22);
  inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
  v6.sin6_scope_id = 7;  // no such interface: glibc writes the number too
  struct Case {
    const sockaddr* sa;
    socklen_t len;
    int flags;
  } cases[] = {
      {reinterpret_cast<sockaddr*>(&v4), sizeof v4, NI_NUMERICHOST | NI_NUMERICSERV},
      {reinterpret_cast<sockaddr*>(&v4), sizeof v4, NI_NUMERICHOST},  // the service by name
      {reinterpret_cast<sockaddr*>(&v6), sizeof v6, NI_NUMERICHOST | NI_NUMERICSERV},
      {reinterpret_cast<sockaddr*>(&v6), sizeof v6, NI_NUMERICHOST | NI_DGRAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("family " + std::to_string(c.sa->sa_family) + " flags " + std::to_string(c.flags));
    char want_host[NI_MAXHOST], want_serv[NI_MAXSERV], got_host[NI_MAXHOST], got_serv[NI_MAXSERV];
    ASSERT_EQ(
        getnameinfo(c.sa, c.len, want_host, sizeof want_host, want_serv, sizeof want_serv, c.flags),
        0);
    ASSERT_EQ(
        nv_getnameinfo(c.sa, c.len, got_host, sizeof got_host, got_serv, sizeof got_serv, c.flags),
        0);
    EXPECT_STREQ(got_host, want_host);
    EXPECT_STREQ(got_serv, want_serv);
  }
  char host[NI_MAXHOST], tiny[4];
  const auto* sa = reinterpret_cast<const sockaddr*>(&v4);
  // No address is turned into a name here, so a caller that insists on a name gets EAI_NONAME.
  EXPECT_EQ(nv_getnameinfo(sa, sizeof v4, host, sizeof host, nullptr, 0, NI_NAMEREQD), EAI_NONAME);
  EXPECT_EQ(nv_getnameinfo(sa, sizeof v4, tiny, sizeof tiny, nullptr, 0, NI_NUMERICHOST),
            EAI_OVERFLOW);
  // A length one byte short of a sockaddr_in is refused with EAI_FAMILY before the address is
  // used.
  EXPECT_EQ(nv_getnameinfo(sa, sizeof v4 - 1, host, sizeof host, nullptr, 0, 0), EAI_FAMILY);
  // Without NI_NUMERICHOST the address is still given as a number.
  ASSERT_EQ(nv_getnameinfo(sa, sizeof v4, host, sizeof host, nullptr, 0, 0), 0);
  EXPECT_STREQ(host, "192.0.2.10");
}

// Checks the first address for a numeric host and for a name. The name case relies on the machine
// resolving localhost to 127.0.0.1.
TEST(StaticResolver, HostByNameGivesTheIPv4Addresses) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    hostent* got = nv_gethostbyname(name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->h_addrtype, AF_INET);
    EXPECT_EQ(got->h_length, 4);
    // The address list ends with a null pointer, so a null first element would mean no addresses,
    // and reading through it below would crash.
    ASSERT_NE(got->h_addr_list[0], nullptr);
    char text[INET_ADDRSTRLEN];
    // The list holds raw 4-byte addresses in network order, not text, which is the form inet_ntop
    // takes.
    inet_ntop(AF_INET, got->h_addr_list[0], text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
  }
}

}  // namespace
