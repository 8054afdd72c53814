// Protocol 4: accept the host's connections on our own listener and hand
// each to the net/rpc server (or, without one, hold it open until the host
// closes it).
#include <memory>
#include <thread>

#include "plugin/io/connection.h"
#include "plugin/io/listener.h"
#include "plugin/serve/serve_internal.h"

namespace nv::plugin::internal {
namespace {

void IdleUntilClosed(Connection& conn, Stopper& stopper) {
  char buf[4096];
  size_t n = 0;
  while (conn.Read(buf, sizeof buf, &n).ok() && n > 0) {
  }
  stopper.Stop();
}

}  // namespace

int ServeNetRpc(Session& session, const std::vector<uint16_t>& ports) {
  Listener listener;
  if (nv::Error e = listener.Listen(ports); !e.ok()) {
    session.InitError(e.message());
    return 0;
  }
  session.Begin(Protocol::kNetRpc, LoopbackAddress(listener.port()), "");

  std::vector<std::shared_ptr<Connection>> conns;
  std::vector<std::thread> handlers;
  Stopper* stopper = session.stopper;
  while (!stopper->stopped()) {
    Fd accepted;
    if (!listener.Accept(*stopper, &accepted).ok()) break;
    if (!accepted.valid()) continue;  // the stop, which the loop's test sees
    auto conn = std::make_shared<Connection>(std::move(accepted));
    conns.push_back(conn);
    handlers.emplace_back([conn, &session, stopper] {
      if (session.config->netrpc_connection) {
        session.config->netrpc_connection(
            NetRpcConnection{conn.get(), session.stdio, [stopper] { stopper->Stop(); }});
      } else {
        IdleUntilClosed(*conn, *stopper);
      }
    });
  }
  listener.Close();
  session.stdio->Close();
  for (auto& c : conns) c->Shutdown();
  for (auto& t : handlers) t.join();
  return 0;
}

}  // namespace nv::plugin::internal
