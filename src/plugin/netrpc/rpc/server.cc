/*
 * Takes a request header and its argument in turn from one connection, hands a known call to a
 * thread of its own and lets that thread write the reply. The reading loop and the call threads
 * meet in ServerState, where one mutex orders the encoding and writing of replies and another
 * guards the count of running calls. When reading ends, by the peer's close or by undecodable
 * input, the loop waits for that count to reach zero before it closes the connection, so the
 * stream and the method table must last until ServeRpc returns.
 */
#include "plugin/netrpc/rpc/server.h"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "plugin/netrpc/gob/codec.h"

namespace nv::plugin::netrpc::rpc {

namespace {

// Reads gob messages from a byte stream.
class ConnSource final : public gob::ByteSource {
 public:
  explicit ConnSource(::nv::plugin::ByteStream& conn) : conn_(conn) {}
  nv::Error ReadFull(char* buf, size_t n, bool* at_end) override {
    return ::nv::plugin::ReadExactly(conn_, buf, n, at_end);
  }

 private:
  ::nv::plugin::ByteStream& conn_;
};

const gob::TypePtr& ResponseType() {
  static const gob::TypePtr t =
      gob::Type::Struct("Response", {{"ServiceMethod", gob::Type::String()},
                                     {"Seq", gob::Type::Uint()},
                                     {"Error", gob::Type::String()}});
  return t;
}

// Shared by the reading loop and the calls' threads.
struct ServerState {
  ::nv::plugin::ByteStream* conn;
  MuxBroker* broker;
  std::mutex write_mu;
  gob::Encoder encoder;  // guarded by write_mu
  std::mutex calls_mu;
  std::condition_variable calls_cv;
  int calls_running = 0;

  void Respond(const std::string& service_method, uint64_t seq, const nv::Error& error,
               const Reply& reply) {
    // Held over both encoding and writing: gob sends a type's definition once per stream, ahead of
    // its first use, so the bytes must leave in the order they were encoded.
    std::lock_guard<std::mutex> lock(write_mu);
    std::string out;
    std::string message = error.ok() ? "" : error.message();
    // An empty Error means success to a net/rpc client, so a failure without text is given one.
    if (!error.ok() && message.empty()) message = "rpc: the call failed without a message";
    if (message.empty()) {
      std::string body;
      // Encodes on a copy: if the reply cannot be encoded, the real encoder has not recorded type
      // definitions that never left, and the partial body is dropped in favour of an error reply.
      gob::Encoder trial = encoder;
      nv::Error e =
          trial.Encode(ResponseType(),
                       gob::Value::Struct({{"ServiceMethod", gob::Value::String(service_method)},
                                           {"Seq", gob::Value::Uint(seq)}}),
                       &body);
      if (e.ok()) e = trial.Encode(reply.type ? reply.type : EmptyStructType(), reply.value, &body);
      if (e.ok()) {
        encoder = std::move(trial);
        (void)conn->Write(body);  // a failed write shows as the peer's end of stream
        return;
      }
      message = fmt::format("rpc: cannot encode the reply of {}: {}", service_method, e.message());
    }
    nv::Error e =
        encoder.Encode(ResponseType(),
                       gob::Value::Struct({{"ServiceMethod", gob::Value::String(service_method)},
                                           {"Seq", gob::Value::Uint(seq)},
                                           {"Error", gob::Value::String(message)}}),
                       &out);
    // The client reads a body after every header, errors included.
    if (e.ok()) e = encoder.Encode(EmptyStructType(), gob::Value::Struct({}), &out);
    if (e.ok()) (void)conn->Write(out);
  }
};

// Go's lookup errors for a name that no method answers to.
std::string LookupError(const MethodTable& methods, const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "rpc: service/method request ill-formed: " + name;
  std::string service = name.substr(0, dot + 1);
  // The dot stays in the search key: "Plugin.Foo" looks for "Plugin." and lands on a key such as
  // "Plugin.Apply" if there is one, while "Plug.Foo" does not match it.
  auto it = methods.lower_bound(service);
  bool service_known = it != methods.end() && it->first.compare(0, service.size(), service) == 0;
  return (service_known ? "rpc: can't find method " : "rpc: can't find service ") + name;
}

}  // namespace

gob::TypePtr EmptyStructType() {
  static const gob::TypePtr t = gob::Type::Struct("", {});
  return t;
}

nv::Error ServeRpc(::nv::plugin::ByteStream& conn, const MethodTable& methods, MuxBroker* broker) {
  auto state = std::make_shared<ServerState>();
  state->conn = &conn;
  state->broker = broker;
  ConnSource source(conn);
  gob::Decoder decoder(&source);
  nv::Error result;
  for (;;) {
    gob::Value header;
    bool at_end = false;
    if (nv::Error e = decoder.Decode(&header, &at_end); !e.ok()) {
      if (!at_end) result = nv::Error::Failure("rpc: server cannot decode request: " + e.message());
      break;
    }
    // Read before the name is looked up, so that an unknown method still leaves the stream at the
    // next header. An end of the stream here is an error, as the request is incomplete.
    gob::Value arg;
    if (nv::Error e = decoder.Decode(&arg); !e.ok()) {
      result = nv::Error::Failure("rpc: server cannot decode the argument: " + e.message());
      break;
    }
    std::string name = header.Field("ServiceMethod").AsString();
    uint64_t seq = header.Field("Seq").AsUint();
    auto it = methods.find(name);
    if (it == methods.end()) {
      state->Respond(name, seq, nv::Error::Failure(LookupError(methods, name)), Reply{});
      continue;
    }
    {
      // Counted before the thread starts; otherwise the wait at the end could see zero with a call
      // still to run.
      std::lock_guard<std::mutex> lock(state->calls_mu);
      ++state->calls_running;
    }
    const Method* method = &it->second;
    // Holds state by shared_ptr because a detached thread may still be releasing calls_mu after
    // ServeRpc has returned.
    auto call = [state, method, name, seq, arg = std::move(arg)] {
      Reply reply;
      nv::Error e;
      try {
        e = (*method)(CallContext{arg, state->broker}, &reply);
      } catch (const std::exception& ex) {
        e = nv::Error::Failure(fmt::format("rpc: {} failed: {}", name, ex.what()));
      }
      state->Respond(name, seq, e, reply);
      std::lock_guard<std::mutex> lock(state->calls_mu);
      --state->calls_running;
      state->calls_cv.notify_all();
    };
    try {
      // The thread takes a copy of call, so the closure is still whole for the fallback.
      std::thread(call).detach();
    } catch (const std::system_error&) {
      call();  // no thread to be had: answer this one in turn
    }
  }
  std::unique_lock<std::mutex> lock(state->calls_mu);
  state->calls_cv.wait(lock, [&] { return state->calls_running == 0; });
  lock.unlock();
  conn.Close();
  return result;
}

}  // namespace nv::plugin::netrpc::rpc
