/*
 * Runs one host connection from its first three streams to the joining of its threads. Serve makes
 * the session and ServeStreams answers the control calls on its own thread, while helper threads
 * copy captured output and run the broker loop. A Dispense call hands out an id and starts a
 * thread that waits in MuxBroker::Accept; the broker loop parks the stream carrying that id and
 * wakes it. The broker's map, guarded by its mutex, is where the two meet. Teardown has a fixed
 * order: raise the stop, end the session, then join, because the threads leave their waits when
 * one of the first two happens.
 */
#include "plugin/netrpc/plugin_server.h"

#include <fmt/format.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "plugin/io/stopper.h"

namespace nv::plugin::netrpc {

namespace {

// Lowest byte first, whatever the machine's own byte order: id 258 (0x0102) gives the bytes 02 01
// 00 00.
std::string LittleEndian(uint32_t id) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(id >> (8 * i));
  return b;
}

// Goes from the highest byte down, so 02 01 00 00 builds 0, 0, 1 and then 0x0102 = 258. The cast
// to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise extend its sign
// over the bits above it.
uint32_t FromLittleEndian(const char* b) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
  return v;
}

// Copies what the program writes into a capture pipe to the host's stream,
// until the pipe ends, the stream fails or `stop` is raised.
void CopyOutput(int from, yamux::Stream* to, const ::nv::plugin::Stopper* stop) {
  char buf[16384];
  for (;;) {
    ::nv::plugin::Stopper::Wake wake = ::nv::plugin::Stopper::Wake::kReady;
    if (!stop->WaitFor(from, ::nv::plugin::Stopper::kReadable, std::chrono::milliseconds(-1), &wake)
             .ok())
      return;
    if (wake == ::nv::plugin::Stopper::Wake::kStopped) return;
    const long r = ::nv::plugin::ReadSome(from, buf, sizeof buf);
    // EAGAIN means the pipe has nothing to read after all, so the loop goes back to waiting. Any
    // other negative result, and the 0 of an ended pipe, finish the copy below.
    if (r < 0 && errno == EAGAIN) continue;
    if (r <= 0) return;
    if (!to->Write(std::string_view(buf, static_cast<size_t>(r))).ok()) return;
  }
}

// Forwards what `next` hands out until `stop` is raised or a stream fails.
void PullOutput(const ServeOptions* options, yamux::Stream* out, yamux::Stream* err,
                const ::nv::plugin::Stopper* stop) {
  while (!stop->stopped()) {
    bool to_stderr = false;
    std::string data;
    // The wait is bounded at 100 ms so that the loop gets back to checking `stop` even while the
    // program prints nothing; without that the join at the end of the connection could hang.
    if (!options->next_output(std::chrono::milliseconds(100), &to_stderr, &data)) continue;
    if (!(to_stderr ? err : out)->Write(data).ok()) return;
  }
}

}  // namespace

// Increments before returning, so the first id is 1. The lock keeps concurrent dispenses from
// getting the same number.
uint32_t MuxBroker::NextId() {
  std::lock_guard<std::mutex> lock(mu_);
  return ++next_id_;
}

// There is no timer behind this: Run calls it when a further stream has arrived and sent its id.
// The age test is inclusive, so a stream parked for exactly the timeout goes.
void MuxBroker::DropExpired() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (now - it->second.arrived >= timeout_) {
      it->second.stream->Close();
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void MuxBroker::Run() {
  for (;;) {
    std::shared_ptr<yamux::Stream> stream;
    if (!session_->Accept(&stream).ok()) break;
    char id_bytes[4];
    bool at_end = false;
    if (!::nv::plugin::ReadExactly(*stream, id_bytes, 4, &at_end).ok()) {
      stream->Close();
      continue;
    }
    // Taken after the blocking Accept and read above, so that NextId and Accept callers are not
    // held up while the loop waits for the host.
    std::lock_guard<std::mutex> lock(mu_);
    DropExpired();
    uint32_t id = FromLittleEndian(id_bytes);
    if (parked_.count(id)) {  // a second stream for one id: keep the first
      stream->Close();
      continue;
    }
    parked_[id] = Parked{std::move(stream), std::chrono::steady_clock::now()};
    // Wakes all waiters because each waits for its own id; waking a single one could pick a thread
    // whose stream this is not.
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Set under the lock and followed by a notify, so that threads waiting in Accept fail at once
  // instead of sitting out the timeout.
  ended_ = true;
  for (auto& [id, p] : parked_) p.stream->Close();
  parked_.clear();
  cv_.notify_all();
}

nv::Error MuxBroker::Accept(uint32_t id, std::shared_ptr<yamux::Stream>* out) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate holds when the session ended or the id is parked; `found` is false just for a
  // timeout. The lookup below decides success, and `found` then picks the message: true without an
  // entry means the session ended.
  bool found = cv_.wait_for(lock, timeout_, [&] { return ended_ || parked_.count(id) > 0; });
  auto it = parked_.find(id);
  if (it == parked_.end()) {
    return nv::Error::Failure(found ? "mux broker: session ended" : "timeout waiting for accept");
  }
  std::shared_ptr<yamux::Stream> stream = std::move(it->second.stream);
  parked_.erase(it);
  // The write may block on the host, so the lock is let go first; Run and the other Accept calls
  // need it. The stream has already left the map, so no other thread can take or close it through
  // the broker.
  lock.unlock();
  if (nv::Error e = stream->Write(LittleEndian(id)); !e.ok()) {
    stream->Close();
    return e;
  }
  *out = std::move(stream);
  return {};
}

nv::Error MuxBroker::Dial(uint32_t id, std::shared_ptr<yamux::Stream>* out) {
  std::shared_ptr<yamux::Stream> stream;
  if (nv::Error e = session_->Open(&stream); !e.ok()) return e;
  if (nv::Error e = stream->Write(LittleEndian(id)); !e.ok()) return e;
  char ack[4];
  bool at_end = false;
  if (nv::Error e = ::nv::plugin::ReadExactly(*stream, ack, 4, &at_end); !e.ok()) {
    stream->Close();
    return e;
  }
  // The host must echo the id that was sent. Another number means the stream is paired with
  // something else, so it is closed and not handed out.
  if (FromLittleEndian(ack) != id) {
    stream->Close();
    return nv::Error::Failure(fmt::format("bad ack: {} (expected {})", FromLittleEndian(ack), id));
  }
  *out = std::move(stream);
  return {};
}

namespace {

// The plug-in servers started by Dispense, joined when the connection ends.
class Dispensed {
 public:
  void Start(std::function<void()> serve) {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back(std::move(serve));
  }
  void JoinAll() {
    // The list is swapped out under the lock and joined outside it, so the mutex is not held for
    // as long as the slowest plug-in runs. A second call finds an empty list.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// The methods keep references and pointers to the arguments, not copies, so the table must not
// outlive them. ServeStreams keeps it as a local beside the broker and the thread list.
MethodTable ControlMethods(const NetrpcHandlers& handlers, const ServeOptions& options,
                           MuxBroker* broker, Dispensed* dispensed) {
  MethodTable m;
  auto empty = [](Reply* reply) {
    reply->type = rpc::EmptyStructType();
    reply->value = gob::Value::Struct({});
  };
  m["Control.Ping"] = [empty](const CallContext&, Reply* reply) {
    empty(reply);
    return nv::Error();
  };
  m["Control.Quit"] = [empty, &options](const CallContext&, Reply* reply) {
    if (options.on_quit) options.on_quit();
    empty(reply);
    return nv::Error();
  };
  m["Dispenser.Dispense"] = [&handlers, broker, dispensed](const CallContext& call, Reply* reply) {
    const std::string& name = call.arg.AsString();
    if (name == "provisioner") {
      return nv::Error::Failure("plugin type provisioner is not offered by this plugin");
    }
    if (name != "provider" || !handlers.dispense_provider) {
      return nv::Error::Failure("unknown plugin type: " + name);
    }
    // Made here rather than on the serving thread, so that every provider
    // exists before this call answers and the connection's end finds it.
    auto methods = std::make_shared<MethodTable>(handlers.dispense_provider());
    // The id is fixed before the thread starts, so the thread waits for the same number the reply
    // carries. It does not matter whether the host's stream or the thread's Accept comes first:
    // Run parks an early stream.
    uint32_t id = broker->NextId();
    dispensed->Start([methods, broker, id] {
      std::shared_ptr<yamux::Stream> stream;
      // If the host never opens the stream, the thread just ends and drops its share of the method
      // table.
      if (!broker->Accept(id, &stream).ok()) return;
      (void)rpc::ServeRpc(*stream, *methods, broker);
    });
    reply->type = gob::Type::Uint();
    reply->value = gob::Value::Uint(id);
    return nv::Error();
  };
  return m;
}

// Serves the streams of one session; the session has ended when it returns.
nv::Error ServeStreams(yamux::Session& session, const NetrpcHandlers& handlers,
                       const ServeOptions& options) {
  std::shared_ptr<yamux::Stream> control, out, err;
  if (nv::Error e = session.Accept(&control); !e.ok())
    return nv::Error::Failure("accepting the control stream: " + e.message());
  if (nv::Error e = session.Accept(&out); !e.ok())
    return nv::Error::Failure("accepting the stdout stream: " + e.message());
  if (nv::Error e = session.Accept(&err); !e.ok())
    return nv::Error::Failure("accepting the stderr stream: " + e.message());

  ::nv::plugin::Stopper stop;
  if (nv::Error e = stop.Init(); !e.ok()) {
    return nv::Error::Failure("making the stop pipe of the output copiers: " + e.message());
  }
  // Declared before `stopper`, as are `stop`, `dispensed`, `threads` and the streams: locals are
  // destroyed in reverse order, so the threads using them are joined while they still exist.
  MuxBroker broker(&session, options.broker_timeout);
  Dispensed dispensed;
  std::vector<std::thread> threads;  // the stdio copiers and the broker
  // Runs on every way out, a failed thread start included. The copiers may
  // wait for window in a stream write: end the session before joining them,
  // so those writes fail.
  struct Stop {
    ::nv::plugin::Stopper& stop;
    yamux::Session& session;
    std::vector<std::thread>& threads;
    Dispensed& dispensed;
    // Raising the stop frees copiers that wait on a pipe. Ending the session makes the broker's
    // Accept fail, so Run returns and wakes dispensed threads still waiting for a stream; joining
    // those before Run has ended could take the whole broker timeout.
    ~Stop() {
      stop.Stop();
      session.Close();
      session.Wait();
      for (std::thread& t : threads) t.join();
      dispensed.JoinAll();
    }
  } stopper{stop, session, threads, dispensed};
  if (options.stdout_fd >= 0) threads.emplace_back(CopyOutput, options.stdout_fd, out.get(), &stop);
  if (options.stderr_fd >= 0) threads.emplace_back(CopyOutput, options.stderr_fd, err.get(), &stop);
  if (options.next_output) {
    threads.emplace_back(PullOutput, &options, out.get(), err.get(), &stop);
  }
  threads.emplace_back([&broker] { broker.Run(); });
  MethodTable control_methods = ControlMethods(handlers, options, &broker, &dispensed);
  nv::Error result = rpc::ServeRpc(*control, control_methods, &broker);
  // Must come before `stopper` is destroyed: JoinAll waits for provider calls still running, and
  // this callback is what can cut them short.
  if (handlers.on_connection_end) handlers.on_connection_end();
  return result;
}

nv::Error Serve(::nv::plugin::Connection& conn, const NetrpcHandlers& handlers,
                const ServeOptions& options) {
  yamux::Session session(conn);
  nv::Error result = ServeStreams(session, handlers, options);
  // An error from ServeStreams wins. Otherwise the session's own reason is returned, read after
  // ServeStreams has closed the session and waited for it.
  return result.ok() ? session.end_reason() : result;
}

}  // namespace

nv::Error ServeConnection(::nv::plugin::Connection& conn, const NetrpcHandlers& handlers,
                          const ServeOptions& options) {
  try {
    return Serve(conn, handlers, options);
  } catch (const std::exception& e) {  // threads that could not be started
    return nv::Error::Failure(fmt::format("serving the connection: {}", e.what()));
  }
}

}  // namespace nv::plugin::netrpc
