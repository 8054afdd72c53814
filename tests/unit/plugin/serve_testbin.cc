// A plug-in that serves only the host's own services, for the start-up
// tests. With NV_TESTBIN_OUTPUT set it writes to stdout and stderr, and logs
// one line, as soon as serving begins, so the tests can see where each goes.
// With NV_TESTBIN_NETRPC set, a protocol-4 start hands each connection to a
// line server: "stdout" answers the next captured stdout chunk, "quit" ends
// serving, any other line is echoed. With NV_TESTBIN_OPENSSL_AT_EXIT set, an
// exit handler that runs after every later one checks that OpenSSL is still
// usable while the process exits (status 3 if it was torn down). With
// NV_TESTBIN_INTERRUPT_AFTER set, the program interrupts itself (SIGINT)
// once ServeWith has returned, as a host's late Ctrl-C would.
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "plugin/serve/serve.h"
#include "util/log.h"

namespace {

void LineServer(nv::plugin::NetRpcConnection c) {
  std::string pending;
  char buf[256];
  size_t n = 0;
  while (c.conn->Read(buf, sizeof buf, &n).ok() && n > 0) {
    pending.append(buf, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "quit") {
        c.end_serving();
      } else if (line == "stdout") {
        std::optional<nv::plugin::StdioChunk> chunk;
        while (
            !(chunk = c.stdio->Pop(nv::plugin::StdioChannel::kStdout, std::chrono::seconds(1))) &&
            !c.stdio->closed()) {
        }
        (void)c.conn->Write(chunk ? chunk->data : "closed\n");
      } else {
        (void)c.conn->Write(line + "\n");
      }
    }
  }
}

// Exit handlers run in the reverse order of their registration, so this one,
// registered first, runs last: where threads that the gRPC runtime leaves
// behind may still be finishing.
void CheckOpenSslAtExit() {
  if (OPENSSL_init_crypto(0, nullptr) != 1) {
    static constexpr char kMessage[] = "OpenSSL was torn down before the process ended\n";
    ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    ::_exit(3);
  }
}

}  // namespace

int main() {
  if (std::getenv("NV_TESTBIN_OPENSSL_AT_EXIT") != nullptr) std::atexit(CheckOpenSslAtExit);
  nv::plugin::ServeConfig config;
  if (std::getenv("NV_TESTBIN_OUTPUT") != nullptr) {
    config.on_serving = [] {
      std::cout << "captured stdout\n" << std::flush;
      std::fprintf(stderr, "captured stderr\n");
      nv::Log("[INFO] testbin serving");
    };
  }
  if (std::getenv("NV_TESTBIN_NETRPC") != nullptr) config.netrpc_connection = LineServer;
  const int status = nv::plugin::ServeWith(std::move(config));
  if (std::getenv("NV_TESTBIN_INTERRUPT_AFTER") != nullptr) ::raise(SIGINT);
  return status;
}
