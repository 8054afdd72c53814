// The plug-in server: the one entry that the program's main hands control
// to. It checks that the host started the process, settles the protocol with
// the host (5, gRPC, when the host offers it; else 4, net/rpc), listens on
// 127.0.0.1 within the host's port range, writes the handshake line, captures
// the program's stdout/stderr for the host and serves until the host lets the
// plug-in go. ServeWith is called once per process, from the main thread.
//
// Environment read: TF_PLUGIN_MAGIC_COOKIE, PLUGIN_PROTOCOL_VERSIONS,
// PLUGIN_MIN_PORT, PLUGIN_MAX_PORT, PLUGIN_CLIENT_CERT (protocol 5 only).
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <vector>

#include "plugin/io/connection.h"
#include "plugin/os/stdio_capture.h"

namespace nv::plugin {

// What the protocol-4 server is handed for one connection of the host.
struct NetRpcConnection {
  // The host's connection; valid until the handler returns. When serving
  // ends, Shutdown is called on it, so a pending Read returns end of stream.
  Connection* conn = nullptr;
  // The program's captured output, to be copied into the host's stdout and
  // stderr streams. Pop returns nothing once serving ends.
  CapturedStdio* stdio = nullptr;
  // Ends serving (the host's Control.Quit); safe from any thread, any time.
  std::function<void()> end_serving;
};

struct ServeConfig {
  // Protocol 5: the services to serve beside the host's controller, stdio,
  // broker and health services (the provider service). Called once before
  // the server starts, and again should the chosen port be taken in the
  // instant between choosing it and gRPC binding it; only the last call's
  // services are served. May be empty.
  std::function<std::vector<std::unique_ptr<grpc::Service>>()> grpc_services;

  // Protocol 4: called on a thread of its own for each connection that the
  // host opens, while serving. It must return once the connection reaches
  // end of stream. Empty: each connection is held open and read until the
  // host closes it, and that closing ends serving.
  std::function<void(NetRpcConnection)> netrpc_connection;

  // Called once, on the serving thread, when start-up is complete (handshake
  // written, stdout/stderr captured) and before serving begins.
  std::function<void()> on_serving;

  // Called at most once, from any thread, when the host is found gone
  // without having let the plug-in go: its process exited, or (protocol 5)
  // its connection ended with no Shutdown. It must only signal (stop the
  // provider instances' work); serving then ends, and should the process
  // still run some seconds later it exits all the same.
  std::function<void()> on_host_gone;

  // Called, from any thread, for the first SIGTERM: what a CI runner or a
  // service manager sends when it cancels a job, often to the whole process
  // group. It is taken as a stop from the host: it must only signal (stop
  // the provider instances' work, so that each call in flight answers with
  // what it has), and serving goes on until the host lets the plug-in go or
  // is found gone. A second SIGTERM ends serving. Empty: the first does.
  std::function<void()> on_terminate;
};

// Runs the plug-in server and returns the process's exit status:
//   1  the host did not start the process (the three-line message is on
//      stderr); the internal pipes could not be made ("Error preparing
//      plugin: ..."); or, protocol 5, PLUGIN_CLIENT_CERT holds no certificate
//      or no server certificate could be made (an error record says which);
//   0  the host let the plug-in go (Shutdown; protocol 4: end_serving, or the
//      host closing the connection when no netrpc server is configured), a
//      SIGTERM ended serving (see on_terminate), or no port of the host's range could be used
//      (the "plugin init error" record; no handshake line).
// Interrupts (SIGINT) never end serving, and once the handshake is written
// they stay ignored after ServeWith returns. When ServeWith returns, fds 1 and 2
// are the process's real stdout and stderr again, and the logger's default
// sink is back in place.
int ServeWith(ServeConfig config);

}  // namespace nv::plugin
