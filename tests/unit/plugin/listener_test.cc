// The protocol-4 listener on 127.0.0.1: it hands over the host's
// connections, a stop wakes a waiting Accept, a port that is taken is
// refused, and closing the listener frees its port. Written against the
// interfaces only (the client's socket aside), so that each system's files
// pass the same cases.
#include "plugin/io/listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "plugin/inheritable.h"
#include "plugin/io/connection.h"

#ifdef _WIN32
// windows.h may come first: WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace nv::plugin {
namespace {

using std::chrono::milliseconds;

// The host's side: a socket connected to 127.0.0.1:`port`, in an Fd as the
// program's own sockets are; invalid when the connection is refused.
Fd ConnectLoopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) return Fd();
  Fd fd(::_open_osfhandle(static_cast<intptr_t>(s), 0));
  if (!fd.valid()) {
    ::closesocket(s);
    return fd;
  }
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Fd();
#else
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Fd();
  }
#endif
  return fd;
}

std::string ReadAll(Connection& conn) {
  std::string out;
  char buf[256];
  size_t n = 0;
  while (conn.Read(buf, sizeof buf, &n).ok() && n > 0) out.append(buf, n);
  return out;
}

struct ListenerTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(stopper.Init().ok());
    ASSERT_TRUE(listener.Listen({0}).ok());
    ASSERT_NE(listener.port(), 0);
  }
  Stopper stopper;
  Listener listener;
};

// Neither a listening socket nor an accepted connection leaks into a child
// process: each system's flags, or the portable forms where it has none.
TEST_F(ListenerTest, NeitherTheListenerNorAConnectionIsInherited) {
  Fd own;
  uint16_t port = 0;
  ASSERT_TRUE(ListenOnFirstFreePort({0}, &own, &port).ok());
  EXPECT_FALSE(test_support::Inheritable(own.get()));
  Fd host_fd = ConnectLoopback(listener.port());
  ASSERT_TRUE(host_fd.valid());
  Fd accepted;
  ASSERT_TRUE(listener.Accept(stopper, &accepted).ok());
  ASSERT_TRUE(accepted.valid());
  EXPECT_FALSE(test_support::Inheritable(accepted.get()));
}

TEST_F(ListenerTest, HandsOverTheHostsConnections) {
  for (int i = 0; i < 2; ++i) {
    Fd host_fd = ConnectLoopback(listener.port());
    ASSERT_TRUE(host_fd.valid());
    Fd accepted;
    ASSERT_TRUE(listener.Accept(stopper, &accepted).ok());
    ASSERT_TRUE(accepted.valid());
    Connection ours(std::move(accepted));
    Connection host(std::move(host_fd));
    const std::string hello = "hello " + std::to_string(i);
    ASSERT_TRUE(host.Write(hello).ok());
    host.Close();
    EXPECT_EQ(ReadAll(ours), hello);
    ASSERT_TRUE(ours.Write("reply").ok());
    ours.Close();
    EXPECT_EQ(ReadAll(host), "reply");
  }
}

TEST_F(ListenerTest, AStopWakesAWaitingAccept) {
  Fd accepted;
  nv::Error result = nv::Error::Failure("Accept did not return");
  std::thread waiter([&] { result = listener.Accept(stopper, &accepted); });
  std::this_thread::sleep_for(milliseconds(50));  // most likely waiting by now
  stopper.Stop();
  waiter.join();
  EXPECT_TRUE(result.ok()) << result.message();
  EXPECT_FALSE(accepted.valid());
  // Once stopped, Accept returns at once, even with a connection queued.
  Fd host = ConnectLoopback(listener.port());
  ASSERT_TRUE(host.valid());
  EXPECT_TRUE(listener.Accept(stopper, &accepted).ok());
  EXPECT_FALSE(accepted.valid());
}

TEST_F(ListenerTest, APortThatIsTakenIsRefused) {
  Listener second;
  nv::Error e = second.Listen({listener.port()});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "Couldn't bind plugin TCP listener");
  EXPECT_EQ(second.port(), 0);
  // The next port of the list is taken instead.
  ASSERT_TRUE(second.Listen({listener.port(), 0}).ok());
  EXPECT_NE(second.port(), listener.port());
}

// Closing releases the socket itself (on Windows through closesocket, not
// the C runtime's CloseHandle): later connections are refused and the port
// binds again at once.
TEST_F(ListenerTest, CloseFreesThePort) {
  const uint16_t port = listener.port();
  listener.Close();
  EXPECT_FALSE(ConnectLoopback(port).valid());
  Listener again;
  ASSERT_TRUE(again.Listen({port}).ok());
  EXPECT_EQ(again.port(), port);
}

#ifdef _WIN32
// An Fd that holds a socket gives both back on Reset: the socket is closed
// (Winsock no longer knows it) and the C runtime's slot is free again.
TEST(WindowsSocketFd, ResetClosesTheSocketAndFreesItsSlot) {
  Stopper winsock;  // its Init starts Winsock
  ASSERT_TRUE(winsock.Init().ok());
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  const int slot = ::_open_osfhandle(static_cast<intptr_t>(s), 0);
  ASSERT_GE(slot, 0);
  Fd fd(slot);
  fd.Reset();
  EXPECT_EQ(::_get_osfhandle(slot), -1);
  int type = 0;
  int len = sizeof type;
  EXPECT_NE(::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len), 0);
  EXPECT_EQ(::WSAGetLastError(), WSAENOTSOCK);
}
#endif

}  // namespace
}  // namespace nv::plugin
