#include "plugin/provider_serve.h"

#include <memory>
#include <utility>
#include <vector>

#include "plugin/grpc/tfplugin5/provider_service.h"
#include "plugin/serve.h"

namespace plugin {

int Serve(std::function<schema::Provider()> provider_func) {
  ServeConfig config;
  config.grpc_services = [provider_func] {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(tfplugin5::NewProviderService(provider_func));
    return services;
  };
  return ServeWith(std::move(config));
}

}  // namespace plugin
