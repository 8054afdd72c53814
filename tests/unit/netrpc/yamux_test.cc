// The yamux frame codec and the server-side session, driven over a
// socketpair by a peer that writes and reads raw frames.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "plugin/io/connection.h"
#include "plugin/netrpc/yamux/session.h"
#include "test_bytes.h"

namespace nv::plugin::netrpc::yamux {
namespace {

using testing::Hex;
using testing::Unhex;

TEST(YamuxHeader, EncodesBigEndianFields) {
  // The twelve bytes are version (1), type (1), flags (2), stream id (4) and length (4). SYN 1 and
  // FIN 4 combine to 00 05, and 0x40000 becomes 00 04 00 00.
  EXPECT_EQ(
      Hex(EncodeHeader(Header{FrameType::kWindowUpdate, kFlagSyn | kFlagFin, 0x01020304, 0x40000})),
      "00 01 00 05 01 02 03 04 00 04 00 00");
  Header h;
  ASSERT_TRUE(DecodeHeader(Unhex("00 00 00 02 00 00 00 03 00 00 00 05"), &h).ok());
  EXPECT_EQ(h, (Header{FrameType::kData, kFlagAck, 3, 5}));
}

TEST(YamuxHeader, RejectsBadHeaders) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  // Each row breaks one rule in an otherwise acceptable header. The last is the boundary case: 00
  // 04 00 01 is 262145, one byte more than the window of 262144.
  const Case cases[] = {
      {"01 00 00 00 00 00 00 01 00 00 00 00", "yamux: unsupported protocol version 1"},
      {"00 04 00 00 00 00 00 01 00 00 00 00", "yamux: invalid message type 4"},
      {"00 00 00 10 00 00 00 01 00 00 00 00", "yamux: unknown flags 0x10"},
      {"00 02 00 01 00 00 00 01 00 00 00 00",
       "yamux: ping frame for stream 1; it belongs to stream 0"},
      {"00 03 00 00 00 00 00 07 00 00 00 00",
       "yamux: go away frame for stream 7; it belongs to stream 0"},
      {"00 00 00 00 00 00 00 00 00 00 00 01", "yamux: data frame for stream 0"},
      {"00 01 00 00 00 00 00 00 00 00 00 01", "yamux: window update frame for stream 0"},
      {"00 00 00 00 00 00 00 01 00 04 00 01",
       "yamux: data frame of 262145 bytes exceeds the receive window of 262144"},
  };
  for (const Case& c : cases) {
    Header h;
    nv::Error e = DecodeHeader(Unhex(c.bytes), &h);
    ASSERT_FALSE(e.ok()) << c.bytes;
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST(YamuxFrameParser, SplitsFramesAcrossFeeds) {
  FrameParser p;
  std::string bytes = EncodeHeader({FrameType::kData, kFlagSyn, 1, 3}) + "abc" +
                      EncodeHeader({FrameType::kPing, kFlagSyn, 0, 42});
  Header h;
  std::string payload;
  nv::Error e;
  // The cut falls inside the payload: 12 header bytes plus "ab". The parser must report kNeedMore
  // and keep those bytes for the next Feed.
  p.Feed(bytes.substr(0, 14));
  EXPECT_EQ(p.Next(&h, &payload, &e), FrameParser::Status::kNeedMore);
  // This feed completes the first frame with "c" and holds the whole ping as well, so the two Next
  // calls that follow succeed without more input.
  p.Feed(bytes.substr(14));
  ASSERT_EQ(p.Next(&h, &payload, &e), FrameParser::Status::kFrame);
  EXPECT_EQ(h, (Header{FrameType::kData, kFlagSyn, 1, 3}));
  EXPECT_EQ(payload, "abc");
  ASSERT_EQ(p.Next(&h, &payload, &e), FrameParser::Status::kFrame);
  // A ping's length field is a value, not a byte count; taking 42 as a payload size would leave
  // the parser waiting for bytes that never come.
  EXPECT_EQ(h, (Header{FrameType::kPing, kFlagSyn, 0, 42}));
  EXPECT_EQ(payload, "");
  EXPECT_EQ(p.Next(&h, &payload, &e), FrameParser::Status::kNeedMore);
  p.Feed(Unhex("07 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(p.Next(&h, &payload, &e), FrameParser::Status::kError);
  EXPECT_EQ(e.message(), "yamux: unsupported protocol version 7");
}

// The host's side of the connection, frame by frame.
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() {
    // CloseSocket sets fd_ to -1, so a socket a test has already closed is not closed twice.
    if (fd_ >= 0) ::close(fd_);
  }
  void Send(const Header& h, std::string_view payload = {}) {
    std::string f = EncodeHeader(h);
    f.append(payload);
    ASSERT_EQ(::send(fd_, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
  }
  // Skips EncodeHeader so that a test can put an invalid header on the wire.
  void SendRaw(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next frame; false at end of connection.
  bool Next(Header* h, std::string* payload) {
    for (;;) {
      nv::Error e;
      // Frames left over from an earlier recv are returned before the socket is read again, which
      // could otherwise block. The header and payload are meaningful only when the result is true.
      auto st = parser_.Next(h, payload, &e);
      if (st == FrameParser::Status::kFrame) return true;
      if (st == FrameParser::Status::kError) return false;
      char buf[65536];
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return false;
      parser_.Feed(std::string_view(buf, static_cast<size_t>(r)));
    }
  }
  // Discards the payload, so it suits frames where only the header matters. If no frame comes, the
  // expectation fails and a default header is returned.
  Header NextHeader() {
    Header h;
    std::string p;
    EXPECT_TRUE(Next(&h, &p));
    return h;
  }
  void CloseSocket() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  FrameParser parser_;
};

class YamuxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn_ = std::make_unique<::nv::plugin::Connection>(::nv::plugin::Fd(fds[0]));
    session_ = std::make_unique<Session>(*conn_);
    peer_ = std::make_unique<RawPeer>(fds[1]);
  }
  std::shared_ptr<Stream> OpenFromPeer(uint32_t id) {
    peer_->Send({FrameType::kWindowUpdate, kFlagSyn, id, 0});
    std::shared_ptr<Stream> s;
    EXPECT_TRUE(session_->Accept(&s).ok());
    // Reading the acknowledgement here keeps it out of the way: the next frame a test reads is the
    // one its own actions caused.
    EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kWindowUpdate, kFlagAck, id, 0}));
    return s;
  }
  // Stops at a read of 0 bytes, which means end of stream, so the peer must have sent FIN or the
  // call blocks.
  std::string ReadAll(Stream& s) {
    std::string out;
    char buf[4096];
    for (;;) {
      size_t got = 0;
      EXPECT_TRUE(s.Read(buf, sizeof buf, &got).ok());
      if (got == 0) return out;
      out.append(buf, got);
    }
  }
  // Declared before the session, which must not outlive it.
  std::unique_ptr<::nv::plugin::Connection> conn_;
  std::unique_ptr<Session> session_;
  // Declared last and so destroyed first: the host's socket closes before the session and then the
  // connection are torn down.
  std::unique_ptr<RawPeer> peer_;
};

TEST_F(YamuxSessionTest, AcceptsStreamsInOrderAndCarriesDataBothWays) {
  auto control = OpenFromPeer(1);
  auto out = OpenFromPeer(3);
  EXPECT_EQ(control->id(), 1u);
  EXPECT_EQ(out->id(), 3u);
  peer_->Send({FrameType::kData, 0, 1, 5}, "hello");
  // FIN closes only the host's direction and gives ReadAll its end of stream after "hello".
  peer_->Send({FrameType::kWindowUpdate, kFlagFin, 1, 0});
  EXPECT_EQ(ReadAll(*control), "hello");
  ASSERT_TRUE(out->Write("world").ok());
  Header h;
  std::string payload;
  ASSERT_TRUE(peer_->Next(&h, &payload));
  EXPECT_EQ(h, (Header{FrameType::kData, 0, 3, 5}));
  EXPECT_EQ(payload, "world");
  out->Close();
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kWindowUpdate, kFlagFin, 3, 0}));
  EXPECT_FALSE(out->Write("more").ok());
}

TEST_F(YamuxSessionTest, AnswersPingsWithTheSameValue) {
  // The ping value travels in the length field and must come back unchanged, with ACK in place of
  // SYN.
  peer_->Send({FrameType::kPing, kFlagSyn, 0, 0xdeadbeef});
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kPing, kFlagAck, 0, 0xdeadbeef}));
}

TEST_F(YamuxSessionTest, WritesStopAtTheSendWindowUntilTheHostGrantsMore) {
  auto s = OpenFromPeer(1);
  std::string big(kInitialWindow + 1000, 'x');
  // Write blocks once the window is used up, so it runs on its own thread while this one plays the
  // host and grants more.
  std::thread writer([&] { EXPECT_TRUE(s->Write(big).ok()); });
  size_t received = 0;
  Header h;
  std::string payload;
  // The window may be spent over several frames of any size, so the loop adds up payloads instead
  // of expecting one frame.
  while (received < kInitialWindow) {
    ASSERT_TRUE(peer_->Next(&h, &payload));
    ASSERT_EQ(h.type, FrameType::kData);
    received += payload.size();
  }
  EXPECT_EQ(received, kInitialWindow);  // nothing beyond the window
  // The grant equals the 1000 bytes still waiting, so the next frame must carry all of them and
  // the blocked Write can return.
  peer_->Send({FrameType::kWindowUpdate, 0, 1, 1000});
  ASSERT_TRUE(peer_->Next(&h, &payload));
  EXPECT_EQ(payload.size(), 1000u);
  writer.join();
}

TEST_F(YamuxSessionTest, GrantsWindowOnceHalfHasBeenRead) {
  auto s = OpenFromPeer(1);
  // Half of 262144 is 131072 bytes, just enough for the session to send a window update.
  std::string chunk(kInitialWindow / 2, 'y');
  peer_->Send({FrameType::kData, 0, 1, static_cast<uint32_t>(chunk.size())}, chunk);
  std::string got;
  char buf[8192];
  while (got.size() < chunk.size()) {
    size_t n = 0;
    ASSERT_TRUE(s->Read(buf, sizeof buf, &n).ok());
    got.append(buf, n);
  }
  // The update carries the amount added, 131072, not the new total: 131072 left plus 131072
  // granted restores the full 262144.
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kWindowUpdate, 0, 1, kInitialWindow / 2}));
  // The whole window is open again: a full window of data is accepted.
  std::string full(kInitialWindow, 'z');
  peer_->Send({FrameType::kData, 0, 1, kInitialWindow}, full);
  size_t n = 0;
  ASSERT_TRUE(s->Read(buf, sizeof buf, &n).ok());
  EXPECT_GT(n, 0u);
}

TEST_F(YamuxSessionTest, DataBeyondTheWindowIsAProtocolError) {
  auto s = OpenFromPeer(1);
  std::string full(kInitialWindow, 'z');
  peer_->Send({FrameType::kData, 0, 1, kInitialWindow}, full);
  // Nothing has been read, so no window was granted back: the first frame took it from 262144 to
  // 0, and this single byte is already too many.
  peer_->Send({FrameType::kData, 0, 1, 1}, "!");
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError}));
  // The session ends on its own thread, so the reason is read only after Wait returns.
  session_->Wait();
  EXPECT_EQ(session_->end_reason().message(),
            "yamux: stream 1 received 1 bytes beyond its window of 0");
}

TEST_F(YamuxSessionTest, BadHeaderEndsTheSessionWithGoAway) {
  peer_->SendRaw(Unhex("00 09 00 00 00 00 00 01 00 00 00 00"));
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError}));
  session_->Wait();
  EXPECT_EQ(session_->end_reason().message(), "yamux: invalid message type 9");
  std::shared_ptr<Stream> s;
  // After the session has ended, Accept must fail instead of waiting for a stream that cannot
  // come.
  EXPECT_FALSE(session_->Accept(&s).ok());
}

TEST_F(YamuxSessionTest, ResetFailsReadsAndTheHostHangingUpEndsEverything) {
  auto a = OpenFromPeer(1);
  auto b = OpenFromPeer(3);
  // The reset concerns stream 1 alone; stream 3 stays open to show the different outcome of a
  // hang-up.
  peer_->Send({FrameType::kWindowUpdate, kFlagRst, 1, 0});
  char buf[16];
  size_t n = 0;
  nv::Error e = a->Read(buf, sizeof buf, &n);
  EXPECT_EQ(e.message(), "yamux: stream 1 was reset");
  peer_->CloseSocket();
  session_->Wait();
  // Hanging up without a go away frame counts as a normal end, so the reason is not an error.
  // Stream 3 then reads as ended, not as failed, while writing to it fails.
  EXPECT_TRUE(session_->end_reason().ok());
  EXPECT_TRUE(b->Read(buf, sizeof buf, &n).ok());
  EXPECT_EQ(n, 0u);  // end of stream
  EXPECT_FALSE(b->Write("x").ok());
  std::shared_ptr<Stream> s;
  EXPECT_FALSE(session_->Accept(&s).ok());
}

TEST_F(YamuxSessionTest, OpensEvenStreamsAndStopsAfterGoAway) {
  std::shared_ptr<Stream> s;
  ASSERT_TRUE(session_->Open(&s).ok());
  EXPECT_EQ(s->id(), 2u);
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kWindowUpdate, kFlagSyn, 2, 0}));
  ASSERT_TRUE(session_->Open(&s).ok());
  EXPECT_EQ(s->id(), 4u);
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kWindowUpdate, kFlagSyn, 4, 0}));
  peer_->Send({FrameType::kGoAway, 0, 0, kGoAwayNormal});
  peer_->Send({FrameType::kPing, kFlagSyn, 0, 1});  // processed after the go away
  // The ping works as a barrier: frames are handled in order, so its answer proves the go away has
  // been processed. Without it, Open could run too early and succeed.
  EXPECT_EQ(peer_->NextHeader().type, FrameType::kPing);
  nv::Error e = session_->Open(&s);
  EXPECT_EQ(e.message(), "yamux: the host is going away");
}

TEST_F(YamuxSessionTest, RefusesAStreamIdOfOurs) {
  // The host may open only odd ids. An even one could collide with a stream opened from this side,
  // so it ends the whole session.
  peer_->Send({FrameType::kWindowUpdate, kFlagSyn, 2, 0});
  EXPECT_EQ(peer_->NextHeader(), (Header{FrameType::kGoAway, 0, 0, kGoAwayProtocolError}));
  session_->Wait();
  EXPECT_EQ(session_->end_reason().message(), "yamux: the host opened stream 2, an id of ours");
}

// A host that stops reading must not hang the plug-in: the session gives up
// after its write timeout (short here) and every stream fails.
TEST(YamuxSession, EndsWhenTheHostStopsReading) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SessionOptions options;
  options.write_timeout = std::chrono::milliseconds(50);
  ::nv::plugin::Connection conn{::nv::plugin::Fd(fds[0])};
  // The order of declaration matters: the session uses conn by reference and must be destroyed
  // before it.
  Session session(conn, options);
  RawPeer peer(fds[1]);
  std::vector<std::shared_ptr<Stream>> streams;
  // Ids 1, 3, ... 15 make eight streams, each with its own window of 262144 bytes, which gives 2
  // MiB in total.
  for (uint32_t id = 1; id <= 15; id += 2) {
    peer.Send({FrameType::kWindowUpdate, kFlagSyn, id, 0});
    std::shared_ptr<Stream> s;
    ASSERT_TRUE(session.Accept(&s).ok());
    streams.push_back(s);
  }
  // Each write is exactly one window long, so flow control does not hold it back; only the full
  // socket can, and that is what the write timeout covers.
  std::string window(kInitialWindow, 'w');
  // 2 MiB the peer never reads; the later writes may already fail.
  for (auto& s : streams) (void)s->Write(window);
  // The peer stays connected and sends no more, so Wait returns only because the session gave up
  // by itself.
  session.Wait();
  EXPECT_FALSE(streams[0]->Write("x").ok());
}

}  // namespace
}  // namespace nv::plugin::netrpc::yamux
