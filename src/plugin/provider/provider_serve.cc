#include "plugin/provider/provider_serve.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/grpc/tfplugin5/provider_service.h"
#include "plugin/netrpc/plugin_server.h"
#include "plugin/netrpc/provider/rpc.h"
#include "plugin/serve/serve.h"
#include "util/log.h"

namespace nv::plugin {

namespace {

// Serves one protocol-4 connection of the host: the net/rpc server speaks on
// the connection itself, and the captured output is pulled from the plug-in
// server's queue into the host's stdout and stderr streams.
void ServeNetRpcConnection(const NetRpcConnection& c,
                           const std::function<schema::Provider()>& provider_func,
                           std::stop_token host_gone) {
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
  nv::plugin::netrpc::NetrpcHandlers handlers = nv::plugin::netrpc::provider::ProviderHandlers(
      provider_func ? provider_func() : schema::Provider{}, std::move(host_gone));
  nv::Error result = nv::plugin::netrpc::ServeConnection(*c.conn, handlers, options);
  if (!result.ok()) nv::Logf("[ERROR] serving the host's connection: {}", result.message());
  c.conn->Shutdown();
  c.end_serving();
}

}  // namespace

int Serve(std::function<schema::Provider()> provider_func) {
  // Requested when the host is found gone: stops every provider instance.
  auto host_gone = std::make_shared<std::stop_source>();
  ServeConfig config;
  config.grpc_services = [provider_func, host_gone] {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(tfplugin5::NewProviderService(provider_func, host_gone->get_token()));
    return services;
  };
  config.netrpc_connection = [provider_func, host_gone](NetRpcConnection c) {
    ServeNetRpcConnection(c, provider_func, host_gone->get_token());
  };
  config.on_host_gone = [host_gone] { host_gone->request_stop(); };
  // A termination request stops the instances as the host's own stop
  // would; the host then ends the plug-in once it has the answers.
  config.on_terminate = [host_gone] { host_gone->request_stop(); };
  return ServeWith(std::move(config));
}

}  // namespace nv::plugin
