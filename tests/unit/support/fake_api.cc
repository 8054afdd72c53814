/*
 * Runs an HTTP server on a free local port and answers each request from a table that the test
 * fills. The server's threads turn a request into a Call and pass it to Dispatch, which either
 * answers a status poll itself or journals the call and looks up its handler by method and path.
 * One mutex guards the table, the journal and the poll settings, as the test thread changes them
 * while requests arrive. The constructor returns only once the server accepts connections, and the
 * destructor stops it before joining its thread.
 */
#include "support/fake_api.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <deque>
#include <stdexcept>

namespace nv::nvtest {

nlohmann::json Call::Json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string Call::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::string();
}

FakeApi::FakeApi(Connections connections) : server_(std::make_unique<httplib::Server>()) {
  // An idle keep-alive connection holds stop() for the server's keep-alive
  // timeout; kClose answers one request per connection instead.
  server_->set_keep_alive_max_count(connections == Connections::kKeepAlive ? 1000000 : 1);
  server_->set_tcp_nodelay(true);
  // Handlers per method (not the pre-routing hook, which runs before the
  // body has been read).
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Call call{req.method, req.path, req.body, {req.headers.begin(), req.headers.end()}};
    Answer a = Dispatch(call);
    res.status = a.status;
    if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
    res.set_content(a.body, "application/json");
  };
  const char* kAny = ".*";
  server_->Get(kAny, handle);
  server_->Post(kAny, handle);
  server_->Patch(kAny, handle);
  server_->Put(kAny, handle);
  server_->Delete(kAny, handle);
  // Binding happens here and not in the thread, so the port is known, and a failure can be thrown
  // to the test, before the thread starts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake API: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it to start.
  while (!server_->is_running()) std::this_thread::yield();
}

FakeApi::~FakeApi() {
  // Makes listen_after_bind return; without it the join below would wait for ever.
  server_->stop();
  thread_.join();
}

std::string FakeApi::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeApi::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[method + " " + path] = std::move(handler);
}

void FakeApi::On(const std::string& method, const std::string& path, std::vector<Answer> answers) {
  // The handler below takes front() without a check, so the list must never be empty.
  if (answers.empty()) answers.push_back(Answer{404, R"({"message":"no such object"})"});
  // Shared, because Dispatch copies the handler for each call: all copies have to advance the same
  // queue.
  auto left = std::make_shared<std::deque<Answer>>(answers.begin(), answers.end());
  auto mu = std::make_shared<std::mutex>();  // the server may answer on several threads
  On(method, path, [left, mu](const Call&) {
    std::lock_guard<std::mutex> lock(*mu);
    Answer a = left->front();
    // The last answer stays in the queue. With answers A and B, the calls get A, B, B and so on.
    if (left->size() > 1) left->pop_front();
    return a;
  });
}

void FakeApi::On(const std::string& method, const std::string& path, int status, std::string body) {
  On(method, path, [status, body = std::move(body)](const Call&) { return Answer{status, body}; });
}

void FakeApi::AnswerRequestPolls() {
  std::lock_guard<std::mutex> lock(mu_);
  answer_polls_ = true;
}

void FakeApi::SetRequestsComplete(bool done) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_complete_ = done;
  // Clears a countdown left by CompleteRequestsAfter, which would otherwise delay the new setting.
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
  // Calls() takes the lock and returns a copy, so this method must not hold the non-recursive
  // mutex itself.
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

nvclient::Config FakeApi::MakeConfig(std::shared_ptr<nvclient::HttpClient> http) const {
  nvclient::Config cfg;
  cfg.api_url = url();
  cfg.user_uuid = "user-1";
  cfg.api_token = "secret-token";
  cfg.http_client = http ? std::move(http) : std::make_shared<nvclient::HttpClient>();
  // Polls every 5 ms against a deadline of 200 ms, so a request that never completes fails a test
  // quickly.
  cfg.timings.poll_interval = std::chrono::milliseconds(5);
  cfg.timings.request_deadline = std::chrono::milliseconds(200);
  cfg.timings.power_deadline = std::chrono::milliseconds(200);
  return cfg;
}

Answer FakeApi::Dispatch(const Call& call) {
  const std::string kRequests = "/requests/";
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (answer_polls_ && call.method == "GET" && call.path.rfind(kRequests, 0) == 0) {
      const std::string uuid = call.path.substr(kRequests.size());
      // Decided before the countdown moves: after CompleteRequestsAfter(2) the polls see 2, 1 and
      // 0 and get pending, pending, done.
      const bool done = requests_complete_ && pending_polls_ == 0;
      if (pending_polls_ > 0) --pending_polls_;
      nlohmann::json status = {{uuid, {{"status", done ? "done" : "pending"}}}};
      return Answer{200, status.dump()};
    }
    // Journaled before the lookup, so a request answered with 404 is recorded too.
    calls_.push_back(call);
    auto it = handlers_.find(call.Line());
    if (it == handlers_.end())
      return Answer{404, R"({"status":"Not Found","message":"no such object"})"};
    handler = it->second;
  }
  return handler(call);  // outside the lock: handlers may change the fake
}

}  // namespace nv::nvtest
