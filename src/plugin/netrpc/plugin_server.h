// The go-plugin side of protocol 4 on one accepted connection: the yamux
// session, the control stream (services "Control" and "Dispenser"), the
// stdout and stderr streams and the mux broker that carries each dispensed
// plug-in's own net/rpc stream. ServeConnection may run for several
// connections at once; handlers are called from many threads concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/io/connection.h"
#include "plugin/netrpc/rpc/server.h"
#include "plugin/netrpc/yamux/session.h"
#include "util/error.h"

namespace nv::plugin::netrpc {

// The plug-ins served here are net/rpc services; their method tables use
// the net/rpc server's types.
using rpc::CallContext;
using rpc::Method;
using rpc::MethodTable;
using rpc::Reply;

// Pairs the streams the host opens after Dispense with the ids we handed
// out: the first four bytes of such a stream are the id, little-endian, and
// we answer with the same four bytes once we take the stream. Thread-safe.
class MuxBroker {
 public:
  MuxBroker(yamux::Session* session, std::chrono::milliseconds timeout)
      : session_(session), timeout_(timeout) {}

  // A fresh id, 1, 2, ...
  uint32_t NextId();
  // Takes each stream the host opens until the session ends, reads its id
  // and parks it for Accept. Streams nobody takes within the timeout are
  // closed.
  void Run();
  // Waits up to the timeout for the host's stream with `id` and
  // acknowledges it. Fails with "timeout waiting for accept" as go-plugin
  // does, or when the session ends.
  nv::Error Accept(uint32_t id, std::shared_ptr<yamux::Stream>* out);
  // Opens a stream to a server the host runs under `id` (such as its UIInput
  // during Input) and checks the host's acknowledgement.
  nv::Error Dial(uint32_t id, std::shared_ptr<yamux::Stream>* out);

 private:
  struct Parked {
    std::shared_ptr<yamux::Stream> stream;
    std::chrono::steady_clock::time_point arrived;
  };
  void DropExpired();  // REQUIRES: mu_ held

  yamux::Session* session_;
  std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, Parked> parked_;
  uint32_t next_id_ = 0;
  bool ended_ = false;
};

struct NetrpcHandlers {
  // Makes the methods of one "provider" plug-in, by their net/rpc names
  // ("Plugin.Resources", "Plugin.Diff", ...): called once for each
  // "Dispenser.Dispense", before it answers, and the table serves that
  // dispense alone. Terraform 0.11 dispenses a fresh provider for each walk
  // of one command (refresh, plan, apply) over the same connection and
  // configures each, so every table is a provider of its own. Names the
  // table lacks are answered with net/rpc's "rpc: can't find method
  // Plugin.X". Unset: "provider" is refused like an unknown plug-in type.
  std::function<MethodTable()> dispense_provider;
  // Called once the host's connection has ended (its control stream closed
  // or the session failed), before waiting for the calls still running, so
  // that they can be cut short: a host that went away waits for nothing.
  std::function<void()> on_connection_end;
};

struct ServeOptions {
  // Read ends of the pipes that capture the program's stdout and stderr;
  // their bytes are copied into the host's stdout and stderr streams. -1:
  // nothing to forward. Not closed by ServeConnection.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Another source of captured output, pulled instead of (or besides) the
  // pipes: waits up to the given time for the next chunk and fills `*to_stderr`
  // and `*data`; false when nothing came in time. Called from one thread of
  // ServeConnection until the connection ends.
  std::function<bool(std::chrono::milliseconds wait, bool* to_stderr, std::string* data)>
      next_output;
  // Called when the host calls "Control.Quit" (the host then closes the
  // connection, which ends ServeConnection).
  std::function<void()> on_quit;
  // How long a dispensed plug-in waits for the host's stream (go-plugin: 5s).
  std::chrono::milliseconds broker_timeout{5000};
};

// Serves one connection of the host, `conn`, which it reads and writes alone
// until it returns, and leaves shut down: accepts the control, stdout and
// stderr streams in that order, then answers "Control.Ping", "Control.Quit" and
// "Dispenser.Dispense". Dispensing "provider" answers a broker id and serves
// a table from `handlers.dispense_provider` as service "Plugin" on the stream
// the host opens for it; "provisioner" is declared by the handshake but not offered and is
// answered with an error, as is any other name. Returns when the host closes
// the control stream or the connection, after every call has answered:
// success for a normal end, else why the connection failed.
nv::Error ServeConnection(::nv::plugin::Connection& conn, const NetrpcHandlers& handlers,
                          const ServeOptions& options = {});

}  // namespace nv::plugin::netrpc
