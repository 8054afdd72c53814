/*
 * Implements the handlers of the plug-in's host-facing services. Shutdown and the end of a broker
 * stream are passed on as callbacks, while StreamStdio is a loop that moves captured output from
 * the shared queue to the host. The two streaming calls each occupy their server thread until
 * their stream ends.
 */
#include "plugin/grpc/services.h"

#include <chrono>

namespace nv::plugin::goplugin {

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const ::plugin::Empty*,
                                         ::plugin::Empty*) {
  // Runs before the reply is returned, so the callback must not wait for the server to finish:
  // this call is itself still in flight.
  end_serving_();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                                       grpc::ServerWriter<::plugin::StdioData>* writer) {
  // The synchronous API gives no wake-up when the host cancels, so the wait
  // for output is cut into short slices between which cancellation is seen.
  constexpr std::chrono::milliseconds kSlice{100};
  ::plugin::StdioData data;
  while (!context->IsCancelled()) {
    std::optional<StdioChunk> chunk = stdio_->Pop(std::nullopt, kSlice);
    if (!chunk) {
      // An empty Pop may only mean that the slice ran out, so the stream ends only if the queue is
      // closed too.
      if (stdio_->closed()) break;
      continue;
    }
    data.set_channel(chunk->channel == StdioChannel::kStdout ? ::plugin::StdioData::STDOUT
                                                             : ::plugin::StdioData::STDERR);
    data.set_data(std::move(chunk->data));
    if (!writer->Write(data)) break;
  }
  return grpc::Status::OK;
}

grpc::Status BrokerService::StartStream(
    grpc::ServerContext*,
    grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) {
  ::plugin::ConnInfo info;
  // Read returns false once the stream has ended, whether the host finished it or the call was
  // cancelled, so on_end_ runs in both cases.
  while (stream->Read(&info)) {
  }
  if (on_end_) on_end_();
  return grpc::Status::OK;
}

grpc::Status HealthService::Check(grpc::ServerContext*,
                                  const ::grpc::health::v1::HealthCheckRequest* request,
                                  ::grpc::health::v1::HealthCheckResponse* reply) {
  if (!request->service().empty() && request->service() != kServiceName) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
  }
  reply->set_status(::grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

}  // namespace nv::plugin::goplugin
