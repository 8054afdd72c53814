// A Go net/rpc server with the gob codec, over one byte stream: reads request
// headers and argument values, runs each call on a thread of its own and
// writes the replies (possibly out of order, each whole) as Go's server does.
// ServeRpc is safe to run on several connections at once; a MethodTable is
// only read.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "plugin/io/byte_stream.h"
#include "plugin/netrpc/gob/type.h"
#include "plugin/netrpc/gob/value.h"
#include "util/error.h"

namespace nv::plugin::netrpc {
class MuxBroker;
}  // namespace nv::plugin::netrpc

namespace nv::plugin::netrpc::rpc {

// What a method receives: the decoded argument (Nil for a nil argument) and
// the connection's broker, for methods that open streams to the host (null
// where there is none).
struct CallContext {
  const gob::Value& arg;
  MuxBroker* broker = nullptr;
};

// What a method answers: the Go type to send the reply as and its value.
struct Reply {
  gob::TypePtr type;
  gob::Value value;
};

// A method: fills `reply` and returns success, or returns an error, which
// the caller receives as the call's error (Go's `error` return of a net/rpc
// method); the reply is then not sent.
using Method = std::function<nv::Error(const CallContext& call, Reply* reply)>;

// Methods by their full net/rpc name, "Service.Method".
using MethodTable = std::map<std::string, Method>;

// The reply type of methods that answer nothing, Go's struct{}.
gob::TypePtr EmptyStructType();

// Serves calls on `conn` until the peer ends the stream (then returns
// success) or sends something that is not a request (then returns why).
// Waits for the calls in progress to answer, then closes `conn`.
// Unknown names are answered with Go's errors: "rpc: can't find service
// S.M", "rpc: can't find method S.M", "rpc: service/method request
// ill-formed: X".
nv::Error ServeRpc(::nv::plugin::ByteStream& conn, const MethodTable& methods,
                   MuxBroker* broker = nullptr);

}  // namespace nv::plugin::netrpc::rpc
