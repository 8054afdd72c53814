// Serves an Emulator over HTTP or HTTPS on 127.0.0.1 (cpp-httplib). Start()
// binds and returns at once; the server answers on its own threads until
// Stop(). Start and Stop are called from one thread; the Emulator is shared.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "emulator.h"
#include "util/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace nv::emulator {

struct ServerOptions {
  int port = 0;           // 0: a free port
  std::string cert_file;  // both set: HTTPS
  std::string key_file;
  bool verbose = false;  // one line per request on stderr (method, path, status)
};

class HttpServer {
 public:
  explicit HttpServer(Emulator& emulator);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 and starts answering; fails on a busy port or a
  // certificate or key that cannot be loaded.
  Error Start(const ServerOptions& options);
  // "http://127.0.0.1:PORT" (or https); valid after Start.
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // Stops listening and waits for the server thread.
  void Stop();

 private:
  // Writes `out` into httplib's answer, with the delivery faults it carries.
  void Deliver(const HttpResponse& out, const httplib::Request& req, httplib::Response& res);
  Emulator& emulator_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string url_;
  int port_ = 0;
};

}  // namespace nv::emulator
