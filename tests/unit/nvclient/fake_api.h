// A scripted stand-in for the norvane API on 127.0.0.1: each route answers
// with a list of replies (the last one repeats), every request is recorded.
// Routes and records are guarded by a mutex; the server runs on its own
// threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvclient/client.h"
#include "nvclient/json_records.h"
#include "util/log.h"

namespace nv::nvtest {

struct Reply {
  int status = 200;
  std::string body;
  std::string retry_after;  // the Retry-After header; "" sends none
};

struct Recorded {
  std::string method;
  std::string path;  // as decoded by the server
  std::string body;
  httplib::Headers headers;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeApi {
 public:
  FakeApi() {
    server_.set_keep_alive_max_count(1000000);
    server_.set_tcp_nodelay(true);
    // Handlers per method (not the pre-routing hook, which runs before the
    // body has been read).
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply = Answer(req);
      res.status = reply.status;
      if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
      res.set_content(reply.body, "application/json");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Patch(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeApi() {
    server_.stop();
    thread_.join();
  }
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  // Answers `method path` with `replies` in turn, the last one for ever.
  void On(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[method + " " + path] = std::deque<Reply>(replies.begin(), replies.end());
  }
  void On(const std::string& method, const std::string& path, int status, std::string body) {
    On(method, path, std::vector<Reply>{{status, std::move(body)}});
  }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // A client configuration for this server with short waits.
  nvclient::Config MakeConfig(std::shared_ptr<nvclient::HttpClient> http = nullptr) const {
    nvclient::Config cfg;
    cfg.api_url = url();
    cfg.user_uuid = "user-1";
    cfg.api_token = "secret-token";
    cfg.http_client = http ? std::move(http) : std::make_shared<nvclient::HttpClient>();
    cfg.timings.poll_interval = std::chrono::milliseconds(5);
    cfg.timings.request_deadline = std::chrono::milliseconds(200);
    cfg.timings.power_deadline = std::chrono::milliseconds(200);
    return cfg;
  }

 private:
  Reply Answer(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(Recorded{req.method, req.path, req.body, req.headers});
    auto it = routes_.find(req.method + " " + req.path);
    if (it == routes_.end() || it->second.empty()) {
      return Reply{404, R"({"status":"not_found","message":"no such route"})"};
    }
    Reply r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> routes_;
  std::vector<Recorded> requests_;
};

// Captures log lines for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    nv::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // Drop the "2006/01/02 15:04:05 " stamp and the closing line break.
      std::string s(line.size() > 20 ? line.substr(20) : line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines_.push_back(std::move(s));
    });
  }
  ~LogCapture() { nv::SetLogSink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace nv::nvtest
