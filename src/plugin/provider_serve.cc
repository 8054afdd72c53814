#include "plugin/provider_serve.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/grpc/tfplugin5/provider_service.h"
#include "plugin/netrpc/flatmap.h"
#include "plugin/netrpc/plugin_server.h"
#include "plugin/netrpc/provider_rpc.h"
#include "plugin/serve.h"
#include "util/log.h"

namespace plugin {

namespace {

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Serves one protocol-4 connection of the host. The net/rpc server owns a
// socket of its own, so the host's connection is bridged to it through a
// socket pair; the captured output is pulled from the plug-in server's
// queue into the host's stdout and stderr streams.
void ServeNetRpcConnection(const NetRpcConnection& c,
                           const std::function<schema::Provider()>& provider_func) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    nv::Logf("[ERROR] serving the host's connection: socketpair: {}", std::strerror(errno));
    c.conn->Shutdown();
    return;
  }
  const int ours = pair[1];
  std::thread up([&c, ours] {
    char buf[65536];
    size_t n = 0;
    while (c.conn->Read(buf, &n).ok() && n > 0 && SendAll(ours, buf, n)) {
    }
    ::shutdown(ours, SHUT_WR);
  });
  std::thread down([&c, ours] {
    char buf[65536];
    for (;;) {
      ssize_t r = ::recv(ours, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !c.conn->Write(std::string_view(buf, static_cast<size_t>(r))).ok()) break;
    }
    c.conn->Shutdown();  // the server is done with the connection
  });

  nv::plugin::netrpc::ServeOptions options;
  // Control.Quit is answered before the host hangs up; serving ends when the
  // connection does (after Quit, or when the host went away without it), so
  // that the reply is not cut off and no orphaned plug-in stays behind.
  CapturedStdio* stdio = c.stdio;
  options.next_output = [stdio](std::chrono::milliseconds wait, bool* to_stderr,
                                std::string* data) {
    if (stdio == nullptr || stdio->closed()) {
      std::this_thread::sleep_for(wait);
      return false;
    }
    std::optional<StdioChunk> chunk = stdio->Pop(std::nullopt, wait);
    if (!chunk) return false;
    *to_stderr = chunk->channel == StdioChannel::kStderr;
    *data = std::move(chunk->data);
    return true;
  };
  nv::plugin::netrpc::NetrpcHandlers handlers =
      nv::plugin::netrpc::ProviderHandlers(provider_func ? provider_func() : schema::Provider{});
  nv::Error result = nv::plugin::netrpc::ServeConnection(pair[0], handlers, options);
  if (!result.ok()) nv::Logf("[ERROR] serving the host's connection: {}", result.message());
  down.join();
  up.join();
  ::close(ours);
  c.end_serving();
}

}  // namespace

int Serve(std::function<schema::Provider()> provider_func) {
  // States that protocol 4 wrote are flat maps; a newer host hands them to
  // protocol 5's state upgrade as they are.
  nv::plugin::netrpc::InstallFlatmapDecoder();
  ServeConfig config;
  config.grpc_services = [provider_func] {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(tfplugin5::NewProviderService(provider_func));
    return services;
  };
  config.netrpc_connection = [provider_func](NetRpcConnection c) {
    ServeNetRpcConnection(c, provider_func);
  };
  return ServeWith(std::move(config));
}

}  // namespace plugin
