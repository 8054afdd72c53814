/*
 * Serves HTTP on a loopback port from a background thread and passes GET, POST, PATCH and DELETE
 * requests to Dispatch, which either answers a status poll itself or journals the request and runs
 * the handler set for its line. The constructor returns once the server is running, and the
 * destructor stops it before joining the thread. Handlers, journal and poll state share one mutex,
 * since the test thread uses them while the server answers.
 */
#include "fake_api.h"

#include <httplib.h>

#include <stdexcept>

namespace nv::norvane::testing {

// With exceptions turned off, a body that does not parse, an empty one included, gives a discarded
// value instead of a throw.
nlohmann::json Call::Json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeApi::FakeApi() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Answer a = Dispatch(Call{req.method, req.path, req.body});
    res.status = a.status;
    res.set_content(a.body, "application/json");
  };
  // One request per connection: an idle keep-alive connection would hold
  // stop() for the server's keep-alive timeout.
  server_->set_keep_alive_max_count(1);
  const char* kAny = R"(/.*)";
  server_->Get(kAny, handle);
  server_->Post(kAny, handle);
  server_->Patch(kAny, handle);
  server_->Delete(kAny, handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake API: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it to start.
  while (!server_->is_running()) std::this_thread::yield();
}

FakeApi::~FakeApi() {
  // stop() makes the accept loop return; joining first would block for ever.
  server_->stop();
  thread_.join();
}

std::string FakeApi::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeApi::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[method + " " + path] = std::move(handler);
}

void FakeApi::On(const std::string& method, const std::string& path, int status, std::string body) {
  On(method, path, [status, body = std::move(body)](const Call&) { return Answer{status, body}; });
}

void FakeApi::On(const std::string& method, const std::string& path, const nlohmann::json& body) {
  On(method, path, 200, body.dump());
}

void FakeApi::SetRequestsComplete(bool done) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_complete_ = done;
  // Drops a countdown left by CompleteRequestsAfter, which would otherwise keep polls pending
  // after `done` is set.
  pending_polls_ = 0;
}

void FakeApi::CompleteRequestsAfter(int polls) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_complete_ = true;
  pending_polls_ = polls;
}

std::vector<Call> FakeApi::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> FakeApi::Lines() const {
  std::vector<std::string> out;
  for (const Call& c : Calls()) out.push_back(c.Line());
  return out;
}

std::vector<Call> FakeApi::CallsTo(const std::string& line) const {
  std::vector<Call> out;
  for (const Call& c : Calls()) {
    if (c.Line() == line) out.push_back(c);
  }
  return out;
}

void FakeApi::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

Answer FakeApi::Dispatch(const Call& call) {
  const std::string kRequests = "/requests/";
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.method == "GET" && call.path.rfind(kRequests, 0) == 0) {
      const std::string uuid = call.path.substr(kRequests.size());
      // Decided before the decrement: after CompleteRequestsAfter(2) the polls see 2, 1, 0 and
      // answer pending, pending, done.
      const bool done = requests_complete_ && pending_polls_ == 0;
      if (pending_polls_ > 0) --pending_polls_;
      nlohmann::json status = {{uuid, {{"status", done ? "done" : "pending"}}}};
      return Answer{200, status.dump()};
    }
    // Journaled before the lookup, so requests that end in 404 are kept too.
    calls_.push_back(call);
    auto it = handlers_.find(call.Line());
    if (it == handlers_.end())
      return Answer{404, R"({"status":"Not Found","message":"no such object"})"};
    // A copy, so a handler that replaces its own entry through On does not destroy the function
    // being run.
    handler = it->second;
  }
  return handler(call);  // outside the lock: handlers may change the fake
}

}  // namespace nv::norvane::testing
