// The host's own services that every protocol-5 plug-in serves beside the
// provider: the controller (Shutdown), stdio streaming, the connection broker
// and the health check. Each is a thin gRPC service over plain callbacks; calls may arrive
// concurrently on the server's threads.
#pragma once

#include <functional>

#include "broker.grpc.pb.h"
#include "controller.grpc.pb.h"
#include "health.grpc.pb.h"
#include "plugin/os/stdio_capture.h"
#include "stdio.grpc.pb.h"

namespace nv::plugin::goplugin {

// Shutdown answers at once and calls `end_serving`, which must only signal:
// the server is stopped by the thread that waits for that signal.
class ControllerService final : public ::plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> end_serving)
      : end_serving_(std::move(end_serving)) {}
  grpc::Status Shutdown(grpc::ServerContext* context, const ::plugin::Empty* request,
                        ::plugin::Empty* reply) override;

 private:
  std::function<void()> end_serving_;
};

// StreamStdio sends each captured chunk as it arrives, until the host goes
// away or `stdio` is closed.
class StdioService final : public ::plugin::GRPCStdio::Service {
 public:
  explicit StdioService(CapturedStdio* stdio) : stdio_(stdio) {}
  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override;

 private:
  CapturedStdio* stdio_;
};

// The provider asks the host for no extra connections, so the broker's
// stream only reads (and drops) what the host sends until either side ends.
// The host keeps that stream open for as long as it holds the plug-in, so its
// end calls `on_end` (the host is letting go, or gone).
class BrokerService final : public ::plugin::GRPCBroker::Service {
 public:
  explicit BrokerService(std::function<void()> on_end = nullptr) : on_end_(std::move(on_end)) {}
  grpc::Status StartStream(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) override;

 private:
  std::function<void()> on_end_;
};

// grpc.health.v1 Check: SERVING for the whole server ("") and for the
// service name that the host pings ("plugin"); NOT_FOUND for any other name,
// as gRPC's own health service answers. It is synchronous, unlike gRPC's
// built-in one, whose callback API would start a pool of threads sized by
// the number of cores.
class HealthService final : public ::grpc::health::v1::Health::Service {
 public:
  static constexpr char kServiceName[] = "plugin";
  grpc::Status Check(grpc::ServerContext* context,
                     const ::grpc::health::v1::HealthCheckRequest* request,
                     ::grpc::health::v1::HealthCheckResponse* reply) override;
};

}  // namespace nv::plugin::goplugin
