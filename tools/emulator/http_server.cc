#include "http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "json_util.h"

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

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Shuts down the connection that carried `req`, so the client sees it close
// without a single byte of answer. httplib does not hand a handler its
// socket, so the socket is found among the process's descriptors by its two
// ports; while the handler runs its connection stays open, so the pair names
// exactly that connection.
void DropConnection(const httplib::Request& req) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    if (PortOf(local) == req.local_port && PortOf(peer) == req.remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      break;
    }
  }
  ::closedir(dir);
}

// Byte `offset` onwards of a JSON document of `total` bytes:
// {"padding":"xxx...x"}.
std::string PaddingChunk(uint64_t offset, uint64_t total, size_t max) {
  static constexpr std::string_view kHead = "{\"padding\":\"";
  static constexpr std::string_view kTail = "\"}";
  std::string out;
  const uint64_t end = std::min<uint64_t>(total, offset + max);
  for (uint64_t i = offset; i < end;) {
    if (i < kHead.size()) {
      out.push_back(kHead[i++]);
    } else if (i >= total - kTail.size()) {
      out.push_back(kTail[i - (total - kTail.size())]);
      ++i;
    } else {
      const uint64_t run = std::min(end, total - kTail.size()) - i;
      out.append(run, 'x');
      i += run;
    }
  }
  return out;
}

}  // namespace

void HttpServer::Deliver(const HttpResponse& out, const httplib::Request& req,
                         httplib::Response& res) {
  res.status = out.status;
  if (out.drop) {
    DropConnection(req);
    return;
  }
  if (!out.retry_after.empty()) res.set_header("Retry-After", out.retry_after);
  if (!out.date.empty()) res.set_header("Date", out.date);
  if (out.padding_bytes > 0) {
    const uint64_t total = std::max<uint64_t>(out.padding_bytes, 16);
    constexpr size_t kChunk = 64 * 1024;
    if (out.chunked) {
      auto sent = std::make_shared<uint64_t>(0);
      res.set_chunked_content_provider(out.content_type,
                                       [total, sent](size_t, httplib::DataSink& sink) {
                                         std::string chunk = PaddingChunk(*sent, total, kChunk);
                                         *sent += chunk.size();
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                         if (*sent >= total) sink.done();
                                         return true;
                                       });
    } else {
      res.set_content_provider(static_cast<size_t>(total), out.content_type,
                               [total](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::string chunk = PaddingChunk(offset, total, kChunk);
                                 return sink.write(chunk.data(), chunk.size());
                               });
    }
    return;
  }
  if (out.trickle_bytes_per_second > 0 && !out.body.empty()) {
    const size_t rate = static_cast<size_t>(out.trickle_bytes_per_second);
    auto body = std::make_shared<std::string>(out.body);
    res.set_content_provider(
        body->size(), out.content_type,
        [this, body, rate](size_t offset, size_t length, httplib::DataSink& sink) {
          // A second between portions; a stopping emulator ends the answer.
          if (offset > 0 && !emulator_.Pause(std::chrono::seconds(1))) return false;
          const size_t n = std::min(rate, length);
          return sink.write(body->data() + offset, n);
        });
    return;
  }
  if (!out.body.empty()) {
    res.set_content(out.body, out.content_type);
  } else if (out.typed_when_empty) {
    // A proxy's empty page still says what it claims to be.
    res.set_header("Content-Type", out.content_type);
  }
}

HttpServer::HttpServer(Emulator& emulator) : emulator_(emulator) {}

HttpServer::~HttpServer() { Stop(); }

Error HttpServer::Start(const ServerOptions& options) {
  bool tls = !options.cert_file.empty() || !options.key_file.empty();
  if (tls) {
    if (options.cert_file.empty() || options.key_file.empty()) {
      return Error::Failure("HTTPS needs both --cert and --key");
    }
    auto ssl =
        std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    if (!ssl->is_valid()) {
      return Error::Failure("cannot load the certificate " + options.cert_file + " or the key " +
                            options.key_file);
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
    Deliver(out, req, res);
    if (verbose)
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), out.status);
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
