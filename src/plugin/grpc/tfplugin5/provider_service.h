// The host's protocol-5 Provider service (tfplugin5.Provider) over the
// resource engine: it translates between DynamicValues and one
// schema::ProviderInstance, which holds the definition and the configured
// value. The service is safe for concurrent calls.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <stop_token>

#include "schema/schema.h"
#include "tfplugin5.grpc.pb.h"

namespace nv::plugin::tfplugin5 {

// A service for one provider instance: `provider_func` is called once, now,
// for the definition that every call then uses. Register the result with a
// grpc::ServerBuilder; it must outlive the server.
//
// StopProvider stops the instance for good: its waits, retry pauses and
// requests end at once with an interrupted error (the instance's stop token
// reaches the configure callback). A stop of `host_gone` (the host went
// away) does the same.
std::unique_ptr<grpc::Service> NewProviderService(std::function<schema::Provider()> provider_func,
                                                  std::stop_token host_gone = {});

// The same service with its concrete type, for tests that call the methods
// directly.
std::unique_ptr<::tfplugin5::Provider::Service> NewProviderServiceForTest(
    std::function<schema::Provider()> provider_func, std::stop_token host_gone = {});

}  // namespace nv::plugin::tfplugin5
