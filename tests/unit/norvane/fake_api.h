// A tiny scripted stand-in for the norvane API on 127.0.0.1, for driving the
// provider's callbacks: each answer is set per method and path, every
// request is kept in a journal, and request-status polls answer "done"
// unless a test says otherwise. Thread-safe: the server answers on its own
// thread while the test reads the journal.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace nv::norvane::testing {

struct Call {
  std::string method;
  std::string path;
  std::string body;
  nlohmann::json Json() const;  // the body parsed; null when it is not JSON
  std::string Line() const { return method + " " + path; }
};

struct Answer {
  int status = 200;
  std::string body = "{}";
};

class FakeApi {
 public:
  using Handler = std::function<Answer(const Call&)>;

  FakeApi();
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  // The base URL, "http://127.0.0.1:PORT".
  std::string url() const;

  // Answers "METHOD path" with `handler`, or with a fixed answer. A request
  // nobody answers gets 404 {"message": "no such object"}.
  void On(const std::string& method, const std::string& path, Handler handler);
  void On(const std::string& method, const std::string& path, int status, std::string body = "{}");
  void On(const std::string& method, const std::string& path, const nlohmann::json& body);

  // Request-status polls ("GET /requests/<uuid>") answer "done" for every
  // request unless this is false; then they answer "pending" for ever.
  void SetRequestsComplete(bool done);
  // Request-status polls answer "pending" `polls` times, then "done".
  void CompleteRequestsAfter(int polls);

  // Every request but the request-status polls, in arrival order.
  std::vector<Call> Calls() const;
  // The same as "METHOD path" lines.
  std::vector<std::string> Lines() const;
  // The calls whose line is `line`.
  std::vector<Call> CallsTo(const std::string& line) const;
  void ClearCalls();

 private:
  Answer Dispatch(const Call& call);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  bool requests_complete_ = true;
  int pending_polls_ = 0;  // guarded by mu_
};

}  // namespace nv::norvane::testing
