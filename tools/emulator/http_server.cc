#include "http_server.h"

#include "json_util.h"

#include <httplib.h>

#include <cstdio>

namespace nv::emulator {

namespace {

constexpr size_t kMaxBody = 1 << 20;
// Each kept-alive connection holds a worker, and the host may run ten
// operations at once, each with connections of its own.
constexpr size_t kWorkers = 64;

HttpRequest Convert(const httplib::Request& in) {
  HttpRequest out;
  out.method = in.method;
  out.path = in.path;
  out.target = in.target;
  out.body = in.body;
  out.remote_addr = in.remote_addr;
  if (in.has_header("X-Auth-UserId")) out.user_id = in.get_header_value("X-Auth-UserId");
  if (in.has_header("X-Auth-Token")) out.token = in.get_header_value("X-Auth-Token");
  return out;
}

}  // namespace

HttpServer::HttpServer(Emulator& emulator) : emulator_(emulator) {}

HttpServer::~HttpServer() { Stop(); }

Error HttpServer::Start(const ServerOptions& options) {
  bool tls = !options.cert_file.empty() || !options.key_file.empty();
  if (tls) {
    if (options.cert_file.empty() || options.key_file.empty()) {
      return Error::Failure("HTTPS needs both --cert and --key");
    }
    auto ssl = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    if (!ssl->is_valid()) {
      return Error::Failure("cannot load the certificate " + options.cert_file + " or the key " + options.key_file);
    }
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_payload_max_length(kMaxBody);
  // Headers and body go out in separate writes; without this, Nagle's
  // algorithm and the client's delayed ACK add some 40 ms to every answer.
  s.set_tcp_nodelay(true);
  bool verbose = options.verbose;
  auto handler = [this, verbose](const httplib::Request& req, httplib::Response& res) {
    HttpResponse out = emulator_.Handle(Convert(req));
    res.status = out.status;
    if (!out.body.empty()) res.set_content(out.body, "application/json");
    if (verbose) std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), out.status);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Put(".*", handler);
  s.Options(".*", handler);
  // Whatever httplib refuses itself (unknown methods, oversized bodies) still
  // gets the API's error body.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      HttpResponse e = ErrorResponse(res.status, "request refused by the HTTP layer");
      res.set_content(e.body, "application/json");
    }
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(ErrorResponse(500, "internal error of the emulator").body, "application/json");
  });
  if (options.port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
  } else {
    port_ = s.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (port_ <= 0) {
    server_.reset();
    return Error::Failure("cannot listen on 127.0.0.1:" + std::to_string(options.port));
  }
  url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return Error();
}

void HttpServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace nv::emulator
