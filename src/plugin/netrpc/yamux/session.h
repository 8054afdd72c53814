// A yamux session, server side, over the host's connection: accepts the streams
// the host opens, opens streams of its own (for the mux broker), keeps each
// stream's flow-control windows, answers pings and honours go away.
// Thread-safe: any thread may accept, open, read, write and close; each
// stream should have one reader at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/io/byte_stream.h"
#include "plugin/io/connection.h"
#include "plugin/netrpc/yamux/frame.h"
#include "util/error.h"

namespace nv::plugin::netrpc::yamux {

class Session;

// REQUIRES: the Session outlives every use of its streams.
class Stream final : public ::nv::plugin::ByteStream {
 public:
  uint32_t id() const { return id_; }
  // Blocks until data, the peer's FIN or the session's end (both read as end
  // of stream, *got == 0) or a reset (an error).
  nv::Error Read(char* buf, size_t n, size_t* got) override;
  // Queues `data` in frames no larger than the peer's window, waiting for
  // window updates as needed. Fails after Close, a reset or the session's end.
  nv::Error Write(std::string_view data) override;
  // Half-close: sends FIN once.
  void Close() override;
  // Hard close: sends RST; the peer's reads and writes fail.
  void Reset();

  // Use Session::Accept/Open; public for make_shared.
  Stream(Session* session, uint32_t id) : session_(session), id_(id) {}

 private:
  friend class Session;
  Session* session_;
  uint32_t id_;
  // Guarded by the session's mutex.
  std::string recv_;
  size_t recv_pos_ = 0;
  uint32_t recv_window_ = kInitialWindow;
  uint32_t send_window_ = kInitialWindow;
  bool local_closed_ = false;
  bool remote_closed_ = false;
  bool reset_ = false;
  std::condition_variable cv_;
};

struct SessionOptions {
  // Streams opened by the host but not yet accepted; more are refused (RST).
  size_t accept_backlog = 256;
  // A host that takes no bytes for this long is gone: the session ends (Go's
  // yamux ends it after 10 seconds too).
  std::chrono::milliseconds write_timeout{10000};
};

class Session {
 public:
  // Starts serving `conn`, which this session then reads and writes alone.
  // REQUIRES: `conn` outlives the session.
  explicit Session(::nv::plugin::Connection& conn, SessionOptions options = {});
  // Sends go away, stops the threads and shuts the connection down. Streams
  // still held elsewhere read end of stream and fail to write afterwards.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the host opened, in the order opened. Fails once the
  // session has ended.
  nv::Error Accept(std::shared_ptr<Stream>* out);
  // Opens a stream of ours (even ids). Fails after go away or the end.
  nv::Error Open(std::shared_ptr<Stream>* out);
  // Sends go away and ends the session.
  void Close();
  // Blocks until the session has ended (the host hung up, a protocol error,
  // or Close).
  void Wait();
  // Why the session ended: empty for a normal end.
  nv::Error end_reason() const;

 private:
  friend class Stream;
  // Reads exactly `n` bytes of a frame; false at the end of the connection
  // (`*error` then says why, empty for a hang-up between frames).
  bool ReadFrameBytes(char* buf, size_t n, nv::Error* error);
  void ReadLoop();
  void WriteLoop();
  nv::Error HandleFrame(const Header& h, std::string payload);
  nv::Error HandleStreamFrame(const Header& h, std::string payload);
  void Send(const Header& h, std::string_view payload = {});
  void Shutdown(nv::Error reason);
  void RemoveIfDone(const std::shared_ptr<Stream>& s);  // REQUIRES: mu_ held
  void SendWindowUpdateIfDue(Stream* s, std::unique_lock<std::mutex>& lock);

  ::nv::plugin::Connection& conn_;
  SessionOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // accept queue, end of session
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  std::deque<std::shared_ptr<Stream>> accept_queue_;
  uint32_t next_id_ = 2;
  bool remote_go_away_ = false;
  bool ended_ = false;
  nv::Error end_reason_;

  std::mutex write_mu_;
  std::condition_variable write_cv_;
  std::deque<std::string> write_queue_;
  bool write_stop_ = false;  // flush the queue, then shut the connection down

  std::thread reader_;
  std::thread writer_;
};

}  // namespace nv::plugin::netrpc::yamux
