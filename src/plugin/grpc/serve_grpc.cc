// Protocol 5: the gRPC server, with automatic mutual TLS when the host asks
// for it, the host's controller/stdio/broker/health services and the
// caller's provider services.
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <chrono>

#include "plugin/grpc/event_engine.h"
#include "plugin/grpc/log.h"
#include "plugin/grpc/services.h"
#include "plugin/grpc/tls.h"
#include "plugin/io/connection.h"
#include "plugin/io/listener.h"
#include "plugin/serve/serve_internal.h"

namespace nv::plugin::internal {
namespace {

// Worker threads that gRPC's event engine keeps waiting for work: one host
// drives the plug-in, so a pool sized by the machine's cores would only idle.
// More are started while calls need them.
constexpr int kIdleEngineThreads = 2;

// How long in-flight calls may run on after the host's Shutdown before they
// are cancelled. The host waits about two seconds for the process to end.
constexpr std::chrono::milliseconds kShutdownGrace{500};

// A host that lets the plug-in go closes its broker stream and sends
// Shutdown right after; one that sent none within this long is gone.
constexpr std::chrono::milliseconds kShutdownAfterBrokerEnd{2000};

struct Transport {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  std::string server_cert;  // the handshake's sixth field; empty for plaintext
};

// Plaintext unless the host sent PLUGIN_CLIENT_CERT: then TLS with a fresh
// certificate, accepting only clients that present the host's certificate.
bool PrepareTransport(Session& session, Transport* out) {
  std::optional<std::string> client_cert = Env("PLUGIN_CLIENT_CERT");
  if (!client_cert || client_cert->empty()) {
    out->credentials = grpc::InsecureServerCredentials();
    return true;
  }
  session.records->Write(Level::kDebug, "configuring server automatic mTLS");
  if (nv::Error e = tls::CheckCertificatePem(*client_cert); !e.ok()) {
    session.records->Write(Level::kError, "client cert provided but failed to parse",
                           {{"error", e.message()}});
    return false;
  }
  tls::ServerCertificate cert;
  if (nv::Error e = tls::GenerateServerCertificate(std::chrono::system_clock::now(), &cert);
      !e.ok()) {
    session.records->Write(Level::kError, "failed to generate server certificate",
                           {{"error", e.message()}});
    return false;
  }
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = *client_cert;
  options.pem_key_cert_pairs.push_back({cert.key_pem, cert.cert_pem});
  out->credentials = grpc::SslServerCredentials(options);
  out->server_cert = tls::Base64NoPadding(cert.der);
  return true;
}

// The services of one server; they must outlive it.
struct Services {
  std::unique_ptr<goplugin::ControllerService> controller;
  std::unique_ptr<goplugin::StdioService> stdio;
  std::unique_ptr<goplugin::BrokerService> broker;
  std::unique_ptr<goplugin::HealthService> health;
  std::vector<std::unique_ptr<grpc::Service>> extra;
};

void MakeServices(Session& session, Services* services) {
  Stopper* stopper = session.stopper;
  HostWatch* host = session.host_watch;
  services->controller = std::make_unique<goplugin::ControllerService>([stopper, host] {
    if (host) host->Released();
    stopper->Stop();
  });
  services->stdio = std::make_unique<goplugin::StdioService>(session.stdio);
  services->broker = std::make_unique<goplugin::BrokerService>([host] {
    if (host) host->ConnectionEnded(kShutdownAfterBrokerEnd);
  });
  services->health = std::make_unique<goplugin::HealthService>();
  services->extra.clear();
  if (session.config->grpc_services) services->extra = session.config->grpc_services();
}

// Holds gRPC's library initialised, so that its one-time set-up (threads,
// tables) happens before the port search rather than between the probe of
// a port and gRPC's own bind of it.
struct GrpcLibrary {
  GrpcLibrary() { grpc_init(); }
  ~GrpcLibrary() { grpc_shutdown(); }
};

std::unique_ptr<grpc::Server> TryStart(const Transport& transport, uint16_t port,
                                       Services* services) {
  grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort(LoopbackAddress(port), transport.credentials, &selected);
  // Two plug-in processes must never share a port, so gRPC's default of
  // SO_REUSEPORT is turned off: a port taken since we probed it then fails
  // here instead of being shared.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(services->controller.get());
  builder.RegisterService(services->stdio.get());
  builder.RegisterService(services->broker.get());
  builder.RegisterService(services->health.get());
  for (const auto& s : services->extra) {
    if (s) builder.RegisterService(s.get());
  }
  std::unique_ptr<grpc::Server> server;
  {
    grpclog::ExpectBindFailure expected;
    server = builder.BuildAndStart();
  }
  if (server && selected != port) {
    server->Shutdown();
    server.reset();
  }
  return server;
}

}  // namespace

int ServeGrpc(Session& session, const std::vector<uint16_t>& ports) {
  // Before anything of gRPC starts: its default engine is made once.
  grpcee::InstallLeanEventEngine(kIdleEngineThreads);
  grpclog::LogRoute log_route(session.records);
  Transport transport;
  if (!PrepareTransport(session, &transport)) return 1;
  GrpcLibrary library;

  // gRPC cannot take over a listening socket of ours, so each port is probed
  // with our own listener (the ascending search), released, and then bound
  // by gRPC. Everything else is made ready first, so that the time between
  // probe and bind is short: the host starts plug-in processes side by side,
  // and they search the same range. Should another process take the port in
  // between all the same, gRPC's bind fails and the search goes on with the
  // next port, with fresh services (a server's services cannot be reused).
  Services services;
  MakeServices(session, &services);
  std::unique_ptr<grpc::Server> server;
  uint16_t port = 0;
  bool services_used = false;
  for (uint16_t candidate : ports) {
    Fd probe;
    if (!ListenOnFirstFreePort({candidate}, &probe, &port).ok()) continue;
    if (services_used) MakeServices(session, &services);
    probe.Reset();
    server = TryStart(transport, port, &services);
    services_used = true;
    if (server) break;
  }
  if (!server) {
    session.InitError("Couldn't bind plugin TCP listener");
    return 0;
  }

  session.Begin(Protocol::kGrpc, LoopbackAddress(port), transport.server_cert);
  session.stopper->Wait();

  // Ending the stdio queue first lets StreamStdio finish at once; the
  // capture hands anything still unsent to the real descriptors.
  session.stdio->Close();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  return 0;
}

}  // namespace nv::plugin::internal
