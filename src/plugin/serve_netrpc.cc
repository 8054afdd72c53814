// Protocol 4: accept the host's connections on our own listener and hand
// each to the net/rpc server (or, without one, hold it open until the host
// closes it).
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "plugin/connection.h"
#include "plugin/serve_internal.h"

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
  Fd listener;
  uint16_t port = 0;
  if (nv::Error e = ListenOnFirstFreePort(ports, &listener, &port); !e.ok()) {
    session.InitError(e.message());
    return 0;
  }
  session.Begin(Protocol::kNetRpc, LoopbackAddress(port), "");

  std::vector<std::shared_ptr<Connection>> conns;
  std::vector<std::thread> handlers;
  Stopper* stopper = session.stopper;
  while (!stopper->stopped()) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stopper->fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) {
      // Out of descriptors or memory: the pending connection stays queued and
      // poll would report it again at once, so wait a moment (or for the
      // stop) instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd stop = {stopper->fd(), POLLIN, 0};
        ::poll(&stop, 1, 100);
      }
      continue;
    }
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
  listener.Reset();
  session.stdio->Close();
  for (auto& c : conns) c->Shutdown();
  for (auto& t : handlers) t.join();
  return 0;
}

}  // namespace nv::plugin::internal
