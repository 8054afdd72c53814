// A toy protocol-4 plug-in: the real start-up shape (cookie, loopback port,
// handshake line, captured stdout/stderr) around ServeConnection with two
// provider methods, so that the Go test host can prove the whole stack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "plugin/io/connection.h"
#include "plugin/netrpc/plugin_server.h"
#include "plugin/netrpc/tf/protocol_types.h"

namespace netrpc = nv::plugin::netrpc;
namespace gob = nv::plugin::netrpc::gob;

namespace {

// Tries the ports from lo to hi in turn, with a new socket for each, and returns the first one
// that both binds and listens, with its number in *port. If the range is used up, or empty because
// the minimum is above the maximum, it returns -1 and leaves *port alone. The caller owns the
// returned descriptor.
int Listen(int* port) {
  const char* min = std::getenv("PLUGIN_MIN_PORT");
  const char* max = std::getenv("PLUGIN_MAX_PORT");
  int lo = min ? std::atoi(min) : 10000;
  int hi = max ? std::atoi(max) : 25000;
  for (int p = lo; p <= hi; ++p) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0) {
      *port = p;
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Builds the method table, keyed by the full net/rpc method name. A handler fills in both the gob
// type and the value of its reply, and the two must describe the same shape.
netrpc::MethodTable ToyProvider() {
  netrpc::MethodTable h;
  h["Plugin.Resources"] = [](const netrpc::CallContext&, netrpc::Reply* reply) {
    std::printf("toy stdout line\n");
    // Stdout is a pipe by the time this runs, so it is fully buffered: without the flush the line
    // would stay in the process. Stderr is unbuffered and needs none.
    std::fflush(stdout);
    std::fprintf(stderr, "toy stderr line\n");
    reply->type = netrpc::tf::ResourceTypeListType();
    reply->value = gob::Value::List({
        gob::Value::Struct({{"Name", gob::Value::String("norvane_server")},
                            {"Importable", gob::Value::Bool(true)}}),
        gob::Value::Struct({{"Name", gob::Value::String("norvane_sshkey")}}),
    });
    return nv::Error();
  };
  // Reads the host's interface values: warns about the name and refuses a
  // count other than 1.
  h["Plugin.Validate"] = [](const netrpc::CallContext& call, netrpc::Reply* reply) {
    const gob::Value& raw = call.arg.Field("Config").Field("Raw");
    std::vector<gob::Value> errors;
    const gob::Value& count = raw.MapGet("count").InterfaceValue();
    // A wrong count is reported inside the reply while the call itself succeeds. A count of 3
    // gives one error, "count must be 1, got 3"; a count of 1 leaves the list empty.
    if (count.AsInt() != 1) {
      errors.push_back(gob::Value::Struct(
          {{"Message",
            gob::Value::String("count must be 1, got " + std::to_string(count.AsInt()))}}));
    }
    reply->type = netrpc::tf::ValidateResponseType();
    reply->value = gob::Value::Struct({
        {"Warnings",
         gob::StringList({"name is " + raw.MapGet("name").InterfaceValue().AsString()})},
        {"Errors", gob::Value::List(std::move(errors))},
    });
    return nv::Error();
  };
  return h;
}

}  // namespace

int main() {
  const char* cookie = std::getenv("TF_PLUGIN_MAGIC_COOKIE");
  if (!cookie ||
      std::string(cookie) != "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2") {
    std::fprintf(stderr, "This binary is a plugin. These are not meant to be executed directly.\n");
    return 1;
  }
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return 1;
  int port = 0;
  int listener = Listen(&port);
  if (listener < 0) return 1;
  // The host reads this line from the original stdout, so it must be printed and flushed before
  // descriptor 1 is pointed at the pipe. The listener is already open by then, so the host can
  // connect as soon as it has the port.
  std::printf("1|4|tcp|127.0.0.1:%d|netrpc|\n", port);
  std::fflush(stdout);
  ::dup2(out_pipe[1], 1);
  ::dup2(err_pipe[1], 2);
  // Blocks until the host connects. One connection is taken, and the process ends once it has been
  // served.
  nv::plugin::Fd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) return 1;
  nv::plugin::Connection conn(std::move(accepted));
  netrpc::ServeOptions options;
  // The server gets the read ends of the pipes, whose write ends are now this process's own stdout
  // and stderr.
  options.stdout_fd = out_pipe[0];
  options.stderr_fd = err_pipe[0];
  std::atomic<bool> quit{false};
  options.on_quit = [&quit] { quit = true; };
  netrpc::NetrpcHandlers handlers;
  handlers.dispense_provider = ToyProvider;
  nv::Error e = netrpc::ServeConnection(conn, handlers, options);
  ::close(listener);
  // After a requested quit, an error from the closing connection still counts as a normal exit.
  return e.ok() || quit ? 0 : 1;
}
