// The net/rpc server over an in-memory connection: request/response framing,
// Go's lookup errors, method errors, replies that do not fit their type, and
// calls answered out of order. The broker over a socketpair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "plugin/io/connection.h"
#include "plugin/netrpc/gob/codec.h"
#include "plugin/netrpc/plugin_server.h"
#include "plugin/netrpc/rpc/server.h"

namespace nv::plugin::netrpc {
namespace {

using gob::Type;
using gob::TypePtr;
using gob::Value;
using rpc::EmptyStructType;
using rpc::ServeRpc;

// Hands out preloaded request bytes, then end of stream (or blocks until
// released, so tests can hold the reading loop); keeps what is written.
class FakeConn final : public ::nv::plugin::ByteStream {
 public:
  explicit FakeConn(std::string input) : input_(std::move(input)) {}
  // An exhausted input is not an error here: once End() has been called, Read returns success with
  // *got = 0, which stands for end of stream.
  nv::Error Read(char* buf, size_t n, size_t* got) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Until End() is called, a reader that has consumed all the input sleeps here, so a server's
    // reading loop stays alive as it would on an idle connection.
    cv_.wait(lock, [&] { return pos_ < input_.size() || end_; });
    *got = std::min(n, input_.size() - pos_);
    std::memcpy(buf, input_.data() + pos_, *got);
    pos_ += *got;
    return {};
  }
  nv::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    output_.append(data);
    // This counts calls to Write, not bytes or responses.
    ++writes_;
    // Read and WaitForWrites wait on the same condition variable with different predicates, so all
    // waiters must be woken; notify_one could pick the wrong one.
    cv_.notify_all();
    return {};
  }
  // Close only records that it was called. It does not wake a blocked Read; that takes End().
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mu_);
    end_ = true;
    cv_.notify_all();
  }
  void WaitForWrites(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return writes_ >= n; });
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  // Guards all the fields below, since the server's threads and the test thread use the connection
  // at the same time.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string input_;
  size_t pos_ = 0;
  bool end_ = false;
  std::string output_;
  int writes_ = 0;
  bool closed_ = false;
};

TypePtr RequestType() {
  static const TypePtr t =
      Type::Struct("Request", {{"ServiceMethod", Type::String()}, {"Seq", Type::Uint()}});
  return t;
}

// A client's request stream.
class Requests {
 public:
  // A request is two gob values in a row, the header and then the argument, and the server reads
  // them in that order. Returning *this lets a test chain several requests into one stream.
  Requests& Add(const std::string& method, uint64_t seq, const TypePtr& type, const Value& arg) {
    EXPECT_TRUE(enc_.Encode(RequestType(),
                            Value::Struct({{"ServiceMethod", Value::String(method)},
                                           {"Seq", Value::Uint(seq)}}),
                            &bytes_)
                    .ok());
    EXPECT_TRUE(enc_.Encode(type, arg, &bytes_).ok());
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // One encoder serves the whole stream because gob sends a type's definition once, before its
  // first value; a fresh encoder per request would define the types again.
  gob::Encoder enc_;
  std::string bytes_;
};

struct Response {
  std::string method;
  std::string error;
  Value body;
};

// Responses by sequence number, in the order written.
std::map<uint64_t, Response> ReadResponses(const std::string& bytes,
                                           std::vector<uint64_t>* order = nullptr) {
  gob::MemorySource src(bytes);
  // A single decoder must read all the responses, since later values rely on type definitions that
  // came earlier in the stream.
  gob::Decoder dec(&src);
  std::map<uint64_t, Response> out;
  for (;;) {
    Value header, body;
    bool at_end = false;
    nv::Error e = dec.Decode(&header, &at_end);
    // Any decoding failure ends the loop, but only a clean end of stream passes the check, so
    // truncated or garbled output fails the test.
    if (!e.ok()) {
      EXPECT_TRUE(at_end) << e.message();
      return out;
    }
    // A body follows every header, even when the header carries an error; skipping it would make
    // the next header decode out of step.
    EXPECT_TRUE(dec.Decode(&body).ok());
    uint64_t seq = header.Field("Seq").AsUint();
    // A second response with the same Seq replaces the first in the map, while `order` records
    // both.
    out[seq] =
        Response{header.Field("ServiceMethod").AsString(), header.Field("Error").AsString(), body};
    if (order) order->push_back(seq);
  }
}

MethodTable TestMethods() {
  MethodTable m;
  m["Control.Ping"] = [](const CallContext&, Reply* reply) {
    *reply = Reply{EmptyStructType(), Value::Struct({})};
    return nv::Error();
  };
  m["T.Echo"] = [](const CallContext& call, Reply* reply) {
    *reply = Reply{Type::String(), Value::String("echo " + call.arg.AsString())};
    return nv::Error();
  };
  m["T.Fail"] = [](const CallContext&, Reply*) { return nv::Error::Failure("it failed"); };
  // The method itself succeeds, but its value does not match the declared uint, so the failure
  // appears only when the server encodes the reply.
  m["T.Bad"] = [](const CallContext&, Reply* reply) {
    *reply = Reply{Type::Uint(), Value::String("not a number")};
    return nv::Error();
  };
  return m;
}

TEST(RpcServer, AnswersEachRequestWithItsSeqAndGoErrors) {
  Requests req;
  // Seq 0 is a valid number. Gob leaves zero-valued struct fields off the wire, so this request
  // also covers a header whose Seq has to read back as 0.
  req.Add("Control.Ping", 0, Type::Bool(), Value::Bool(true))
      .Add("T.Echo", 1, Type::String(), Value::String("hi"))
      .Add("T.Fail", 2, Type::Interface(), Value())
      .Add("T.Nope", 3, Type::Interface(), Value())
      .Add("Other.Call", 4, Type::Interface(), Value())
      .Add("NoDot", 5, Type::Interface(), Value())
      .Add("T.Bad", 6, Type::Interface(), Value())
      .Add("T.Echo", 7, Type::String(), Value::String("after"));
  FakeConn conn(req.bytes());
  // ServeRpc runs on this thread, so the end of input must be set beforehand; otherwise Read would
  // block for good after the last request.
  conn.End();
  MethodTable methods = TestMethods();
  nv::Error e = ServeRpc(conn, methods);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_TRUE(conn.closed());
  auto got = ReadResponses(conn.output());
  struct Want {
    uint64_t seq;
    const char* method;
    const char* error;
    Value body;
  };
  // The three lookup errors differ by how far the name resolves: T.Nope has a service that exists
  // but no such method, Other.Call has no such service, and NoDot cannot be split at all. Each
  // failed call still carries an empty struct as its body.
  const Want wants[] = {
      {0, "Control.Ping", "", Value::Struct({})},
      {1, "T.Echo", "", Value::String("echo hi")},
      {2, "T.Fail", "it failed", Value::Struct({})},
      {3, "T.Nope", "rpc: can't find method T.Nope", Value::Struct({})},
      {4, "Other.Call", "rpc: can't find service Other.Call", Value::Struct({})},
      {5, "NoDot", "rpc: service/method request ill-formed: NoDot", Value::Struct({})},
      {6, "T.Bad",
       "rpc: cannot encode the reply of T.Bad: gob: cannot encode a string value as Go type uint",
       Value::Struct({})},
      // The failed encoding left the stream usable.
      {7, "T.Echo", "", Value::String("echo after")},
  };
  // The count is checked first because got[w.seq] below would quietly insert an empty Response for
  // a missing number.
  ASSERT_EQ(got.size(), std::size(wants));
  for (const Want& w : wants) {
    EXPECT_EQ(got[w.seq].method, w.method) << w.seq;
    EXPECT_EQ(got[w.seq].error, w.error) << w.seq;
    EXPECT_EQ(got[w.seq].body, w.body) << w.seq;
  }
}

TEST(RpcServer, RepliesOutOfOrderWhileACallIsBusy) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  MethodTable methods = TestMethods();
  // The lambda holds references to mu, cv and release, so the server thread has to be joined
  // before these locals go out of scope.
  methods["T.Slow"] = [&](const CallContext&, Reply* reply) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    *reply = Reply{Type::String(), Value::String("slow")};
    return nv::Error();
  };
  Requests req;
  req.Add("T.Slow", 1, Type::Interface(), Value())
      .Add("T.Echo", 2, Type::String(), Value::String("fast"));
  FakeConn conn(req.bytes());
  // The server needs its own thread because this one must release the slow call while ServeRpc is
  // still running.
  std::thread server([&] { EXPECT_TRUE(ServeRpc(conn, methods).ok()); });
  conn.WaitForWrites(1);  // the fast reply, while the slow call still runs
  {
    std::lock_guard<std::mutex> lock(mu);
    // Setting the flag under the mutex keeps the slow call from missing the wake-up between
    // testing the predicate and going to sleep.
    release = true;
    cv.notify_all();
  }
  // Input ends only now, so the reading loop was still open while the fast reply went out.
  // ServeRpc must then deliver the slow reply before it returns, or `order` would lack the 1.
  conn.End();
  server.join();
  std::vector<uint64_t> order;
  auto got = ReadResponses(conn.output(), &order);
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(got[1].body, Value::String("slow"));
  EXPECT_EQ(got[2].body, Value::String("echo fast"));
}

TEST(RpcServer, StopsOnARequestItCannotDecode) {
  // Read as gob: 03 is the message length, ff says a one-byte number follows, and 82 is 130, which
  // as a signed type id is 130 / 2 = 65, the number in the expected error. The explicit length 4
  // keeps the final zero byte, which a plain C string would drop.
  FakeConn conn(std::string("\x03\xff\x82\x00", 4));  // a value of a type never defined
  conn.End();
  MethodTable methods = TestMethods();
  nv::Error e = ServeRpc(conn, methods);
  EXPECT_EQ(e.message(), "rpc: server cannot decode request: gob: value of undefined type 65");
  EXPECT_TRUE(conn.output().empty());
}

// The host's side of a yamux connection for the broker: raw frames.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn_ = std::make_unique<::nv::plugin::Connection>(::nv::plugin::Fd(fds[0]));
    session_ = std::make_unique<yamux::Session>(*conn_);
    // The other end stays a bare descriptor owned by the fixture and closed in TearDown.
    peer_ = fds[1];
  }
  void TearDown() override {
    ::close(peer_);
    // The peer's end is closed first, so the session sees its connection end; the session then
    // goes before conn_, which it uses by reference.
    session_.reset();
  }
  void Send(const yamux::Header& h, std::string_view payload = {}) {
    std::string f = yamux::EncodeHeader(h);
    f.append(payload);
    // MSG_NOSIGNAL turns a write to a closed socket into a failed assertion instead of a SIGPIPE
    // that kills the test program. A failed ASSERT returns from Send only; the calling test
    // carries on.
    ASSERT_EQ(::send(peer_, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
  }
  // The next frame the session sends.
  void Next(yamux::Header* h, std::string* payload) {
    for (;;) {
      nv::Error e;
      // The parser is asked before the socket because one recv may have delivered several frames;
      // reading first could block while a complete frame is already buffered.
      if (parser_.Next(h, payload, &e) == yamux::FrameParser::Status::kFrame) return;
      char buf[4096];
      ssize_t r = ::recv(peer_, buf, sizeof buf, 0);
      ASSERT_GT(r, 0);
      parser_.Feed(std::string_view(buf, static_cast<size_t>(r)));
    }
  }
  // Declared before the session, which must not outlive it.
  std::unique_ptr<::nv::plugin::Connection> conn_;
  std::unique_ptr<yamux::Session> session_;
  int peer_ = -1;
  yamux::FrameParser parser_;
};

TEST_F(BrokerTest, AcceptTakesTheStreamNamingItsIdAndAcknowledges) {
  MuxBroker broker(session_.get(), std::chrono::milliseconds(5000));
  // Run takes in the host's streams until the session ends, so it needs a thread of its own beside
  // the blocking Accept.
  std::thread run([&] { broker.Run(); });
  uint32_t id = broker.NextId();
  EXPECT_EQ(id, 1u);
  Send({yamux::FrameType::kWindowUpdate, yamux::kFlagSyn, 1, 0});
  // The first four bytes on a stream name the broker id in little-endian order: 01 00 00 00 is 1,
  // the id returned by NextId.
  Send({yamux::FrameType::kData, 0, 1, 4}, std::string("\x01\x00\x00\x00", 4));
  std::shared_ptr<yamux::Stream> stream;
  ASSERT_TRUE(broker.Accept(id, &stream).ok());
  yamux::Header h;
  std::string payload;
  // Two frames are expected in this order: the yamux acknowledgement of the stream, then the
  // broker's own acknowledgement, which repeats the id as data.
  Next(&h, &payload);
  EXPECT_EQ(h, (yamux::Header{yamux::FrameType::kWindowUpdate, yamux::kFlagAck, 1, 0}));
  Next(&h, &payload);
  EXPECT_EQ(h.type, yamux::FrameType::kData);
  EXPECT_EQ(payload, std::string("\x01\x00\x00\x00", 4));
  // Closing the session is what makes Run return, so it has to come before the join.
  session_->Close();
  run.join();
}

TEST_F(BrokerTest, AcceptGivesUpAfterTheTimeout) {
  MuxBroker broker(session_.get(), std::chrono::milliseconds(20));
  std::shared_ptr<yamux::Stream> stream;
  // Run is not started and the host sends nothing, so the 20 ms timeout is the only way out of
  // this call.
  nv::Error e = broker.Accept(broker.NextId(), &stream);
  EXPECT_EQ(e.message(), "timeout waiting for accept");
}

TEST_F(BrokerTest, DialChecksTheHostsAcknowledgement) {
  MuxBroker broker(session_.get(), std::chrono::milliseconds(5000));
  struct Case {
    std::string ack;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {{std::string("\x05\x00\x00\x00", 4), nullptr},
                        {std::string("\x06\x00\x00\x00", 4), "bad ack: 6 (expected 5)"}};
  // Streams opened from this side have even ids, so the first Dial uses stream 2 and the second
  // uses 4.
  uint32_t stream_id = 2;
  for (const Case& c : cases) {
    std::shared_ptr<yamux::Stream> stream;
    nv::Error result;
    // Dial blocks until the acknowledgement arrives, and this thread has to play the host.
    // `result` and `stream` are read only after the join.
    std::thread dial([&] { result = broker.Dial(5, &stream); });
    yamux::Header h;
    std::string payload;
    Next(&h, &payload);
    // On the second round this also shows that the successful dial left no extra frame behind,
    // since the next frame must be the new SYN.
    EXPECT_EQ(h, (yamux::Header{yamux::FrameType::kWindowUpdate, yamux::kFlagSyn, stream_id, 0}));
    Next(&h, &payload);
    EXPECT_EQ(payload, std::string("\x05\x00\x00\x00", 4));
    Send({yamux::FrameType::kData, yamux::kFlagAck, stream_id, 4}, c.ack);
    dial.join();
    if (c.error) {
      EXPECT_EQ(result.message(), c.error);
      Next(&h, &payload);  // the stream is closed again
      EXPECT_EQ(h, (yamux::Header{yamux::FrameType::kWindowUpdate, yamux::kFlagFin, stream_id, 0}));
    } else {
      EXPECT_TRUE(result.ok()) << result.message();
    }
    stream_id += 2;
  }
}

// A host that hangs up before opening its three streams ends the connection
// with the reason, rather than leaving it half served.
TEST(ServeConnection, NamesTheStreamTheHostNeverOpened) {
  struct Case {
    uint32_t streams;
    const char* message;
  };
  // The number of streams opened decides which accept fails: with 2, control and stdout are
  // accepted and the wait for stderr ends in the error.
  const Case cases[] = {{0, "accepting the control stream: yamux: session ended"},
                        {1, "accepting the stdout stream: yamux: session ended"},
                        {2, "accepting the stderr stream: yamux: session ended"}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    for (uint32_t i = 0; i < c.streams; ++i) {
      // Host streams have odd ids, so i = 0 and 1 give streams 1 and 3.
      std::string syn =
          yamux::EncodeHeader({yamux::FrameType::kWindowUpdate, yamux::kFlagSyn, 2 * i + 1, 0});
      ASSERT_EQ(::send(fds[1], syn.data(), syn.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(syn.size()));
    }
    ::shutdown(fds[1], SHUT_WR);
    NetrpcHandlers handlers;
    ::nv::plugin::Connection conn{::nv::plugin::Fd(fds[0])};
    // No second thread is needed: the SYN frames and the end of input are already queued. Only the
    // sending direction was shut down, so the server can still write its acknowledgements.
    nv::Error e = ServeConnection(conn, handlers);
    EXPECT_EQ(e.message(), c.message) << c.streams;
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace nv::plugin::netrpc
