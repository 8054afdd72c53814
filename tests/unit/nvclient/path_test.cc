// Values placed in a path stay one segment on the wire. The request target is
// checked on a raw socket, since an HTTP server library would decode it.
#include "nvclient/path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "nvclient/client.h"
#include "support/fake_api.h"

namespace {

TEST(EscapePathSegmentTest, KeepsUnreservedEscapesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10", "4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10"},
      {"a.b_c~d-E9", "a.b_c~d-E9"},
      {"", ""},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"../x", "..%2Fx"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"sp ce%", "sp%20ce%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nv::nvclient::EscapePathSegment(in), out) << in;
}

TEST(FindDotSegmentTest, SeesDotsThroughTheirEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/objects/servers/4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10", ""},
      {"/objects/servers/%2E%2E", ".."},
      {"/objects/servers/%2e", "."},
      {"/objects/servers/.%2E/ips", ".."},
      {"/objects/servers/s/ips/%2E", "."},
      {"/objects/servers/...", ""},
      {"/objects/servers/..%2Fx", ""},
      {"/objects/servers/%252E%252E", ""},
      {"/requests/", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nv::nvclient::FindDotSegment(in), out) << in;
}

// Accepts `n` connections, one request each, and keeps their request lines.
class RawServer {
 public:
  explicit RawServer(int n) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, n] {
      for (int i = 0; i < n; ++i) Serve();
    });
  }
  ~RawServer() {
    Join();
    close(fd_);
  }
  // Waits until all connections were served; lines() is complete after it.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::vector<std::string>& lines() const { return lines_; }
  // Each request's head: the request line and the header lines.
  const std::vector<std::string>& heads() const { return heads_; }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t k = read(c, buf, sizeof buf);
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    lines_.push_back(got.substr(0, got.find("\r\n")));
    heads_.push_back(got.substr(0, got.find("\r\n\r\n") + 2));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!write(c, reply.data(), reply.size());
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> lines_;
  std::vector<std::string> heads_;
};

TEST(PathOnTheWireTest, HostileValuesCannotLeaveTheirSegment) {
  std::vector<std::string> want;
  {
    RawServer raw(4);
    nv::nvclient::Config cfg;
    cfg.api_url = raw.url();
    cfg.http_client = std::make_shared<nv::nvclient::HttpClient>();
    auto client = nv::nvclient::NewClient(cfg);
    // Escaped or not, "." and ".." would name the parent: nothing is sent.
    EXPECT_EQ(client->GetServer("..", nullptr).message(),
              "GET \"" + raw.url() +
                  "/objects/servers/%2E%2E\": the path segment \"..\" would name another "
                  "resource; an object's id cannot be \".\" or \"..\"");
    EXPECT_FALSE(client->UnlinkStorage("s", ".").ok());
    EXPECT_TRUE(client->DeleteStorage("../../admin?x=1#frag").ok());
    EXPECT_TRUE(client->UnlinkIp("s/1", "ip 2").ok());
    // The raw server's "{}" is no template: answered, and refused as such.
    EXPECT_NE(client->GetTemplate("4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10", nullptr)
                  .message()
                  .find("is not the record expected"),
              std::string::npos);
    // The base URL is used as text: a trailing "/" gives "//".
    cfg.api_url = raw.url() + "/";
    EXPECT_TRUE(nv::nvclient::NewClient(cfg)->DeleteSshkey("k").ok());
    raw.Join();
    want = {"DELETE /objects/storages/..%2F..%2Fadmin%3Fx%3D1%23frag HTTP/1.1",
            "DELETE /objects/servers/s%2F1/ips/ip%202 HTTP/1.1",
            "GET /objects/templates/4c3ae4d4-1d6e-4b59-9bd6-4b3f3b1c2d10 HTTP/1.1",
            "DELETE //objects/sshkeys/k HTTP/1.1"};
    EXPECT_EQ(raw.lines(), want);
  }
}

// Regression: libcurl drops a header line without a value, so an empty
// token used to leave the X-Auth-Token header out altogether.
TEST(HeadersOnTheWireTest, EmptyCredentialsAreStillSent) {
  RawServer raw(1);
  nv::nvclient::Config cfg;
  cfg.api_url = raw.url();
  cfg.http_client = std::make_shared<nv::nvclient::HttpClient>();
  // Answered with "{}", which is no list: what counts is what was sent.
  EXPECT_NE(nv::nvclient::NewClient(cfg)->GetServerList(nullptr).message().find(
                "is not the record expected"),
            std::string::npos);
  raw.Join();
  ASSERT_EQ(raw.heads().size(), 1u);
  const std::string& head = raw.heads()[0];
  EXPECT_NE(head.find("\r\nX-Auth-UserId:"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Auth-Token:"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
}

}  // namespace
