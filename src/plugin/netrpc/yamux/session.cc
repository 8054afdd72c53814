/*
 * Serves one connection with two threads: the reader decodes frames and updates stream state,
 * while the writer sends what Send has queued. Stream calls block on their stream's condition
 * variable until the reader or a local Close or Reset changes that state. mu_ guards the session
 * and its streams, write_mu_ the queue; where both are held, mu_ is taken first. After Close the
 * writer flushes the queue and shuts the connection down, which makes the reader stop and mark the
 * session ended.
 */
#include "plugin/netrpc/yamux/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace nv::plugin::netrpc::yamux {

Session::Session(::nv::plugin::Connection& conn, SessionOptions options)
    : conn_(conn), options_(options) {
  reader_ = std::thread([this] { ReadLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
}

Session::~Session() {
  // This must come before the joins: the writer's shutdown of the connection is what unblocks the
  // reader, which could otherwise wait for as long as the host stays connected.
  Close();
  reader_.join();
  writer_.join();
}

void Session::Send(const Header& h, std::string_view payload) {
  std::string frame = EncodeHeader(h);
  frame.append(payload);
  std::lock_guard<std::mutex> lock(write_mu_);
  // Frames sent after the stop are dropped without an error, so a go away has to be queued before
  // write_stop_ is set.
  if (write_stop_) return;
  write_queue_.push_back(std::move(frame));
  write_cv_.notify_one();
}

void Session::WriteLoop() {
  std::unique_lock<std::mutex> lock(write_mu_);
  for (;;) {
    write_cv_.wait(lock, [this] { return write_stop_ || !write_queue_.empty(); });
    if (write_queue_.empty()) break;  // stopped and flushed
    std::string frame = std::move(write_queue_.front());
    write_queue_.pop_front();
    // Released during the write so that Send, called by the reader and by stream calls, does not
    // wait on a slow host.
    lock.unlock();
    // A host that takes no bytes for the write timeout has stopped reading.
    bool failed = !conn_.Write(frame, options_.write_timeout).ok();
    lock.lock();
    if (failed) {
      write_stop_ = true;
      write_queue_.clear();
      break;
    }
  }
  lock.unlock();
  // Wakes the reader, which ends the session.
  conn_.Shutdown();
}

bool Session::ReadFrameBytes(char* buf, size_t n, nv::Error* error) {
  size_t got = 0;
  if (nv::Error e = ::nv::plugin::ReadFull(conn_, buf, n, &got); !e.ok()) {
    *error = nv::Error::Failure(fmt::format("yamux: reading the connection: {}", e.message()));
    return false;
  }
  if (got == n) return true;
  // The end of the connection between frames is the host hanging up.
  if (got != 0) *error = nv::Error::Failure("yamux: connection closed inside a frame");
  return false;
}

void Session::ReadLoop() {
  nv::Error reason;
  for (;;) {
    char raw[kHeaderSize];
    if (!ReadFrameBytes(raw, kHeaderSize, &reason)) break;
    Header h;
    if (nv::Error e = DecodeHeader(std::string_view(raw, kHeaderSize), &h); !e.ok()) {
      Send(Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError});
      reason = e;
      break;
    }
    std::string payload;
    if (h.type == FrameType::kData && h.length > 0) {
      payload.resize(h.length);
      if (!ReadFrameBytes(payload.data(), h.length, &reason)) {
        // An end straight after the header reads zero bytes and leaves `reason` empty, yet the
        // frame is cut short and must not pass for a normal end.
        if (reason.ok()) reason = nv::Error::Failure("yamux: connection closed inside a frame");
        break;
      }
    }
    if (nv::Error e = HandleFrame(h, std::move(payload)); !e.ok()) {
      reason = e;
      break;
    }
  }
  Shutdown(reason);
}

nv::Error Session::HandleFrame(const Header& h, std::string payload) {
  switch (h.type) {
    case FrameType::kPing:
      if (h.flags & kFlagSyn) Send(Header{FrameType::kPing, kFlagAck, 0, h.length});
      return {};
    case FrameType::kGoAway:
      if (h.length == kGoAwayNormal) {
        std::lock_guard<std::mutex> lock(mu_);
        // Only Open looks at this flag; running streams, and new ones from the host, carry on
        // until the connection ends.
        remote_go_away_ = true;
        return {};
      }
      return nv::Error::Failure(h.length == kGoAwayProtocolError
                                    ? "yamux: the host reported a protocol error"
                                    : "yamux: the host ended the session with an error");
    default:
      return HandleStreamFrame(h, std::move(payload));
  }
}

nv::Error Session::HandleStreamFrame(const Header& h, std::string payload) {
  std::unique_lock<std::mutex> lock(mu_);
  if (h.flags & kFlagSyn) {
    if (streams_.count(h.stream_id)) {
      lock.unlock();
      Send(Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError});
      return nv::Error::Failure(fmt::format("yamux: duplicate stream {} opened", h.stream_id));
    }
    if (h.stream_id % 2 == 0) {
      lock.unlock();
      Send(Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError});
      return nv::Error::Failure(
          fmt::format("yamux: the host opened stream {}, an id of ours", h.stream_id));
    }
    // Refuses this stream alone: with the default of 256 already waiting, the next SYN is answered
    // with RST and the session goes on.
    if (accept_queue_.size() >= options_.accept_backlog) {
      lock.unlock();
      Send(Header{FrameType::kWindowUpdate, kFlagRst, h.stream_id, 0});
      return {};
    }
    auto s = std::make_shared<Stream>(this, h.stream_id);
    streams_[h.stream_id] = s;
    accept_queue_.push_back(s);
    // Wait shares cv_ with Accept, so notify_one could wake the wrong thread and leave the new
    // stream unnoticed.
    cv_.notify_all();
    Send(Header{FrameType::kWindowUpdate, kFlagAck, h.stream_id, 0});
  }
  auto it = streams_.find(h.stream_id);
  if (it == streams_.end()) return {};  // a stream we reset or closed: drop the frame
  std::shared_ptr<Stream> s = it->second;
  if (h.type == FrameType::kWindowUpdate) {
    s->send_window_ =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s->send_window_} + h.length, UINT32_MAX));
  } else if (!payload.empty()) {
    if (payload.size() > s->recv_window_) {
      lock.unlock();
      Send(Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError});
      return nv::Error::Failure(
          fmt::format("yamux: stream {} received {} bytes beyond its window of {}", h.stream_id,
                      payload.size(), s->recv_window_));
    }
    // Credit is spent on arrival and returns through SendWindowUpdateIfDue only after Read has
    // taken the bytes, so a stream's unread data stays within 256 KiB.
    s->recv_window_ -= static_cast<uint32_t>(payload.size());
    if (s->recv_pos_ == s->recv_.size()) {
      s->recv_.clear();
      s->recv_pos_ = 0;
    }
    s->recv_ += payload;
  }
  if (h.flags & kFlagFin) s->remote_closed_ = true;
  if (h.flags & kFlagRst) s->reset_ = true;
  s->cv_.notify_all();
  RemoveIfDone(s);
  return {};
}

// Erasing drops just the session's reference; whoever still holds the stream can read what it has
// buffered.
void Session::RemoveIfDone(const std::shared_ptr<Stream>& s) {
  if (s->reset_ || (s->local_closed_ && s->remote_closed_)) streams_.erase(s->id_);
}

void Session::Shutdown(nv::Error reason) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    end_reason_ = reason;
    // Has to precede the clear, after which the session can no longer reach these streams.
    for (auto& [id, s] : streams_) s->cv_.notify_all();
    streams_.clear();
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(write_mu_);
  write_stop_ = true;
  write_cv_.notify_all();
}

void Session::Close() {
  Send(Header{FrameType::kGoAway, 0, 0, kGoAwayNormal});
  std::lock_guard<std::mutex> lock(write_mu_);
  write_stop_ = true;
  write_cv_.notify_all();
}

void Session::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return ended_; });
}

nv::Error Session::end_reason() const {
  std::lock_guard<std::mutex> lock(mu_);
  return end_reason_;
}

nv::Error Session::Accept(std::shared_ptr<Stream>* out) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return ended_ || !accept_queue_.empty(); });
  // Tests the queue and not ended_, so streams queued before the end are still handed out.
  if (accept_queue_.empty()) return nv::Error::Failure("yamux: session ended");
  *out = std::move(accept_queue_.front());
  accept_queue_.pop_front();
  return {};
}

nv::Error Session::Open(std::shared_ptr<Stream>* out) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ended_) return nv::Error::Failure("yamux: session ended");
  if (remote_go_away_) return nv::Error::Failure("yamux: the host is going away");
  // Ids run 2, 4, 6 and so on up to 4294967292; that leaves next_id_ at 4294967294, which is
  // refused here before the addition could wrap to 0.
  if (next_id_ > UINT32_MAX - 2) return nv::Error::Failure("yamux: stream ids exhausted");
  auto s = std::make_shared<Stream>(this, next_id_);
  next_id_ += 2;
  // Registered before the SYN goes out, so that the host's first answer finds the stream.
  streams_[s->id_] = s;
  lock.unlock();
  Send(Header{FrameType::kWindowUpdate, kFlagSyn, s->id_, 0});
  *out = std::move(s);
  return {};
}

void Session::SendWindowUpdateIfDue(Stream* s, std::unique_lock<std::mutex>& lock) {
  // Like Go's yamux: grant what the reader has consumed once that reaches
  // half a window, so the peer never stalls and we send few updates.
  uint32_t buffered = static_cast<uint32_t>(s->recv_.size() - s->recv_pos_);
  // The credit the peer has left, the unread bytes and those read but not yet granted add up to
  // 256 KiB; delta is the last part. If a new stream receives 200000 bytes and one Read takes
  // 150000, delta is 262144 - 50000 - 62144 = 150000, which reaches 131072 and is granted. A Read
  // of 100000 would grant nothing yet.
  uint32_t delta = kInitialWindow - buffered - s->recv_window_;
  if (delta < kInitialWindow / 2 || ended_ || s->reset_ || s->remote_closed_) return;
  // Raised before the update is sent, because the host may use the credit at once and its data
  // would otherwise exceed the window.
  s->recv_window_ += delta;
  lock.unlock();
  Send(Header{FrameType::kWindowUpdate, 0, s->id_, delta});
  lock.lock();
}

nv::Error Stream::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(session_->mu_);
  cv_.wait(lock, [this] {
    return recv_pos_ < recv_.size() || remote_closed_ || reset_ || session_->ended_;
  });
  // Buffered bytes come before a reset or the end, so a reader gets them first.
  if (recv_pos_ < recv_.size()) {
    size_t take = std::min(n, recv_.size() - recv_pos_);
    std::memcpy(buf, recv_.data() + recv_pos_, take);
    recv_pos_ += take;
    *got = take;
    // Drop what has been read, so that a reader that never quite drains the
    // buffer does not keep every byte the stream ever carried.
    if (recv_pos_ == recv_.size()) {
      recv_.clear();
      recv_pos_ = 0;
    } else if (recv_pos_ >= 64 * 1024) {
      recv_.erase(0, recv_pos_);
      recv_pos_ = 0;
    }
    session_->SendWindowUpdateIfDue(this, lock);
    return {};
  }
  if (reset_) return nv::Error::Failure(fmt::format("yamux: stream {} was reset", id_));
  return {};  // end of stream
}

// Returns once the data is queued, not delivered, and a failure can follow pieces already queued.
// On a new stream, 300000 bytes start with a frame of 262144; the other 37856 wait for window
// updates.
nv::Error Stream::Write(std::string_view data) {
  while (!data.empty()) {
    std::unique_lock<std::mutex> lock(session_->mu_);
    cv_.wait(lock,
             [this] { return send_window_ > 0 || local_closed_ || reset_ || session_->ended_; });
    if (reset_) return nv::Error::Failure(fmt::format("yamux: stream {} was reset", id_));
    if (local_closed_) return nv::Error::Failure(fmt::format("yamux: stream {} is closed", id_));
    if (session_->ended_) return nv::Error::Failure("yamux: session ended");
    size_t take = std::min<size_t>(data.size(), send_window_);
    // Deducted while mu_ is held, so that two writers cannot spend the same credit.
    send_window_ -= static_cast<uint32_t>(take);
    lock.unlock();
    session_->Send(Header{FrameType::kData, 0, id_, static_cast<uint32_t>(take)},
                   data.substr(0, take));
    data.remove_prefix(take);
  }
  return {};
}

void Stream::Close() {
  std::unique_lock<std::mutex> lock(session_->mu_);
  if (local_closed_ || reset_) return;
  // Ends writing only: Read goes on until the host's FIN, while a Write waiting for window wakes
  // and fails.
  local_closed_ = true;
  bool ended = session_->ended_;
  cv_.notify_all();
  auto it = session_->streams_.find(id_);
  if (it != session_->streams_.end()) session_->RemoveIfDone(it->second);
  lock.unlock();
  if (!ended) session_->Send(Header{FrameType::kWindowUpdate, kFlagFin, id_, 0});
}

void Stream::Reset() {
  std::unique_lock<std::mutex> lock(session_->mu_);
  if (reset_) return;
  reset_ = true;
  bool ended = session_->ended_;
  cv_.notify_all();
  // Removed without waiting for the host, so frames still on their way for this id are dropped.
  session_->streams_.erase(id_);
  lock.unlock();
  if (!ended) session_->Send(Header{FrameType::kWindowUpdate, kFlagRst, id_, 0});
}

}  // namespace nv::plugin::netrpc::yamux
