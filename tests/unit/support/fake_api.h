// A scripted stand-in for the norvane API on 127.0.0.1, for the client's and
// the provider callbacks' tests and the benchmarks: each "METHOD path"
// answers with a handler, a fixed answer or a list of answers in turn (the
// last repeating), anything else with 404; every request is kept in a
// journal. With AnswerRequestPolls it also plays the request-status polls
// ("GET /requests/<uuid>"), done unless a test says otherwise, and leaves
// them out of the journal. Where a test needs the API's real behaviour (its
// objects, their relations and faults), the emulator is the stand-in
// (tests/unit/client_emulator). Thread-safe: the server answers on its own
// threads while the test reads the journal and changes the script.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvclient/client.h"

namespace httplib {
class Server;
}

namespace nv::nvtest {

struct Answer {
  int status = 200;
  std::string body = "{}";
  std::string retry_after;  // the Retry-After header; "" sends none
};

struct Call {
  std::string method;
  std::string path;  // as decoded by the server
  std::string body;
  std::multimap<std::string, std::string> headers;  // names as sent

  nlohmann::json Json() const;  // the body parsed; null when it is not JSON
  std::string Line() const { return method + " " + path; }
  // The value of the first header named `name` in any letter case, "" when
  // it was not sent.
  std::string Header(const std::string& name) const;
};

class FakeApi {
 public:
  using Handler = std::function<Answer(const Call&)>;

  // How the server treats a connection after an answer. The client's
  // connection pool is tested with kKeepAlive; kClose lets a test end at
  // once even while a client it cannot reach still holds a connection.
  enum class Connections { kKeepAlive, kClose };

  explicit FakeApi(Connections connections = Connections::kKeepAlive);
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  // The base URL, "http://127.0.0.1:PORT", and its port.
  std::string url() const;
  int port() const { return port_; }

  // Answers "METHOD path" with `handler` (called outside the fake's lock, so
  // it may change the script), with `answers` in turn (the last one for
  // ever), or with one fixed answer. A request nobody answers gets
  // 404 {"message": "no such object"}.
  void On(const std::string& method, const std::string& path, Handler handler);
  void On(const std::string& method, const std::string& path, std::vector<Answer> answers);
  void On(const std::string& method, const std::string& path, int status, std::string body = "{}");
  // A 200 with `body`; only a real json value (a braced list is the answers
  // in turn).
  template <class J>
  requires std::same_as<J, nlohmann::json>
  void On(const std::string& method, const std::string& path, const J& body) {
    On(method, path, 200, body.dump());
  }

  // From now on the fake answers the request-status polls itself: "done"
  // for every request, until SetRequestsComplete(false) ("pending" for
  // ever) or CompleteRequestsAfter(n) ("pending" n times, then "done").
  // These polls are not journaled.
  void AnswerRequestPolls();
  void SetRequestsComplete(bool done);
  void CompleteRequestsAfter(int polls);

  // The journal: every request but the polls the fake answers itself, in
  // arrival order.
  std::vector<Call> Calls() const;
  // The same as "METHOD path" lines.
  std::vector<std::string> Lines() const;
  // The calls whose line is `line`.
  std::vector<Call> CallsTo(const std::string& line) const;
  void ClearCalls();

  // A client configuration for this server with short waits, over `http`
  // (a fresh HTTP client when null).
  nvclient::Config MakeConfig(std::shared_ptr<nvclient::HttpClient> http = nullptr) const;

 private:
  Answer Dispatch(const Call& call);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  bool answer_polls_ = false;      // guarded by mu_
  bool requests_complete_ = true;  // guarded by mu_
  int pending_polls_ = 0;          // guarded by mu_
};

}  // namespace nv::nvtest
