// The byte streams under both transports: the stopper, the host's connection
// (over a socketpair standing in for the host) and the read-full helpers
// (over a scripted fake stream).
#include "plugin/io/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "plugin/io/byte_stream.h"
#include "plugin/io/stopper.h"

namespace nv::plugin {
namespace {

using std::chrono::milliseconds;

// A socketpair: our end in a Connection, the other end as the host's.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    conn = std::make_unique<Connection>(Fd(fds[0]));
    host = Fd(fds[1]);
  }
  // What the host reads until its end of stream (or an error).
  std::string HostReadAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t r = ::recv(host.get(), buf, sizeof buf, 0);
      if (r <= 0) return out;
      out.append(buf, static_cast<size_t>(r));
    }
  }
  void HostSend(std::string_view data) {
    ASSERT_EQ(::send(host.get(), data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
  }
  std::unique_ptr<Connection> conn;
  Fd host;
};

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = Fd(fds[0]);
    write = Fd(fds[1]);
  }
  Fd read, write;
};

TEST(Stopper, WaitForTellsReadyStoppedAndTimedOut) {
  struct Case {
    const char* name;
    bool fd_readable;
    bool stopped;
    milliseconds timeout;
    Stopper::Wake want;
  };
  const Case cases[] = {
      {"readable descriptor", true, false, milliseconds(-1), Stopper::Wake::kReady},
      {"stop wins over a readable descriptor", true, true, milliseconds(-1),
       Stopper::Wake::kStopped},
      {"stopped, nothing to read", false, true, milliseconds(-1), Stopper::Wake::kStopped},
      {"nothing within the timeout", false, false, milliseconds(10), Stopper::Wake::kTimedOut},
      {"zero timeout, readable", true, false, milliseconds(0), Stopper::Wake::kReady},
  };
  for (const Case& c : cases) {
    Stopper stopper;
    ASSERT_TRUE(stopper.Init().ok());
    Pipe p;
    if (c.fd_readable) {
      ASSERT_EQ(::write(p.write.get(), "x", 1), 1);
    }
    if (c.stopped) stopper.Stop();
    Stopper::Wake wake = Stopper::Wake::kReady;
    ASSERT_TRUE(stopper.WaitFor(p.read.get(), POLLIN, c.timeout, &wake).ok()) << c.name;
    EXPECT_EQ(wake, c.want) << c.name;
    EXPECT_EQ(stopper.stopped(), c.stopped) << c.name;
  }
}

TEST(Stopper, StopWakesAWaiterAndWaitReturns) {
  Stopper stopper;
  ASSERT_TRUE(stopper.Init().ok());
  Pipe idle;
  Stopper::Wake wake = Stopper::Wake::kReady;
  std::thread waiter(
      [&] { EXPECT_TRUE(stopper.WaitFor(idle.read.get(), POLLIN, milliseconds(-1), &wake).ok()); });
  stopper.Stop();
  stopper.Stop();  // only the first acts
  waiter.join();
  EXPECT_EQ(wake, Stopper::Wake::kStopped);
  stopper.Wait();  // returns at once once stopped
  pollfd p{stopper.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);  // stays readable for everyone polling it
}

TEST(Connection, CarriesBytesBothWays) {
  Pair pair;
  ASSERT_TRUE(pair.conn->Write("to the host").ok());
  char buf[64];
  ssize_t r = ::recv(pair.host.get(), buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, r > 0 ? static_cast<size_t>(r) : 0), "to the host");
  pair.HostSend("to us");
  size_t got = 0;
  ASSERT_TRUE(pair.conn->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "to us");
}

TEST(Connection, ABlockedReadIsWokenByShutdown) {
  Pair pair;
  nv::Error error = nv::Error::Failure("not read");
  size_t got = 99;
  std::thread reader([&] {
    char buf[16];
    error = pair.conn->Read(buf, sizeof buf, &got);
  });
  // Give the reader a moment to block; a Shutdown that comes first must end
  // the Read just the same.
  std::this_thread::sleep_for(milliseconds(20));
  pair.conn->Shutdown();
  reader.join();
  EXPECT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(got, 0u);                 // end of stream
  EXPECT_EQ(pair.HostReadAll(), "");  // the host sees our end too
}

TEST(Connection, ShutdownEndsReadsEvenWithBytesWaiting) {
  Pair pair;
  pair.HostSend("unread");
  pair.conn->Shutdown();
  char buf[16];
  size_t got = 99;
  ASSERT_TRUE(pair.conn->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 0u);
  nv::Error e = pair.conn->Write("late");
  EXPECT_EQ(e.message(), "the connection was shut down");
}

TEST(Connection, TheHostEndingItsSideIsEndOfStream) {
  struct Case {
    const char* name;
    bool close_socket;  // else shut down its writing only
  };
  for (const Case& c : {Case{"host closes", true}, Case{"host half-closes", false}}) {
    Pair pair;
    pair.HostSend("last");
    if (c.close_socket) {
      pair.host.Reset();
    } else {
      ::shutdown(pair.host.get(), SHUT_WR);
    }
    char buf[16];
    size_t got = 0;
    ASSERT_TRUE(pair.conn->Read(buf, sizeof buf, &got).ok()) << c.name;
    EXPECT_EQ(std::string(buf, got), "last") << c.name;
    ASSERT_TRUE(pair.conn->Read(buf, sizeof buf, &got).ok()) << c.name;
    EXPECT_EQ(got, 0u) << c.name;
  }
}

TEST(Connection, CloseEndsOnlyOurDirection) {
  Pair pair;
  ASSERT_TRUE(pair.conn->Write("bye").ok());
  pair.conn->Close();
  EXPECT_EQ(pair.HostReadAll(), "bye");
  EXPECT_FALSE(pair.conn->Write("more").ok());
  pair.HostSend("still heard");
  char buf[32];
  size_t got = 0;
  ASSERT_TRUE(pair.conn->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "still heard");
}

TEST(Connection, WriteToAHostThatHungUpFails) {
  Pair pair;
  pair.host.Reset();
  // The first write may still land in the buffer; a later one meets the
  // hang-up as an error (and never as SIGPIPE).
  std::string chunk(64 * 1024, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !pair.conn->Write(chunk).ok();
  EXPECT_TRUE(failed);
}

// A host that stops reading: the idle limit fails the write; without one,
// Shutdown from another thread ends the wait for room.
TEST(Connection, AWriteThatFindsNoRoom) {
  struct Case {
    const char* name;
    milliseconds idle_limit;
    const char* want;
  };
  const Case cases[] = {
      {"idle limit", milliseconds(30), "the host took no bytes for 30 ms"},
      {"no limit, then Shutdown", milliseconds(-1), "the connection was shut down"},
  };
  for (const Case& c : cases) {
    Pair pair;
    const std::string big(8 * 1024 * 1024, 'b');  // more than the socket buffers hold
    nv::Error error;
    std::thread writer([&] { error = pair.conn->Write(big, c.idle_limit); });
    if (c.idle_limit.count() < 0) {
      std::this_thread::sleep_for(milliseconds(20));
      pair.conn->Shutdown();
    }
    writer.join();
    EXPECT_EQ(error.message(), c.want) << c.name;
  }
}

// Hands out scripted chunks; an empty chunk is the end of the stream, a
// chunk "!" a failed read.
class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  nv::Error Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (chunks_.empty() || chunks_.front().empty()) return {};
    if (chunks_.front() == "!") return nv::Error::Failure("read failed");
    std::string& c = chunks_.front();
    *got = std::min(n, c.size());
    std::memcpy(buf, c.data(), *got);
    c.erase(0, *got);
    if (c.empty()) chunks_.pop_front();
    return {};
  }
  nv::Error Write(std::string_view) override { return {}; }
  void Close() override {}

 private:
  std::deque<std::string> chunks_;
};

TEST(ReadFull, GathersChunksAndTellsWhereTheStreamEnded) {
  struct Case {
    const char* name;
    std::deque<std::string> chunks;
    size_t n;
    // ReadFull
    std::string full_error;
    size_t full_got;
    // ReadExactly
    std::string exact_error;
    bool at_end;
  };
  const Case cases[] = {
      {"one chunk", {"abcd"}, 4, "", 4, "", false},
      {"several chunks", {"a", "bc", "d"}, 4, "", 4, "", false},
      {"more than asked", {"abcdef"}, 4, "", 4, "", false},
      {"end before the first byte", {""}, 4, "", 0, "end of stream", true},
      {"end inside the record", {"ab", ""}, 4, "", 2, "stream ended inside a record", false},
      {"failed read", {"a", "!"}, 4, "read failed", 1, "read failed", false},
      {"nothing asked", {""}, 0, "", 0, "", false},
  };
  for (const Case& c : cases) {
    char buf[8] = {};
    ScriptedStream full(c.chunks);
    size_t got = 99;
    nv::Error e = ReadFull(full, buf, c.n, &got);
    EXPECT_EQ(e.message(), c.full_error) << c.name;
    EXPECT_EQ(got, c.full_got) << c.name;
    EXPECT_EQ(std::string(buf, got), std::string("abcd").substr(0, got)) << c.name;

    ScriptedStream exact(c.chunks);
    bool at_end = !c.at_end;
    e = ReadExactly(exact, buf, c.n, &at_end);
    EXPECT_EQ(e.message(), c.exact_error) << c.name;
    EXPECT_EQ(at_end, c.at_end) << c.name;
  }
}

}  // namespace
}  // namespace nv::plugin
