// The loopback listener and one accepted connection to the host, as plain
// byte streams, so that protocol code above needs no socket calls of its own.
// A Connection may be read by one thread and written by another at the same
// time; Shutdown may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "plugin/fd.h"
#include "util/error.h"

namespace plugin {

// Listens on 127.0.0.1 at the first of `ports` (tried in the given order)
// that binds; a port of 0 lets the system pick one. On success fills
// `listener` and `port` (the bound port). Fails with "Couldn't bind plugin
// TCP listener" when none binds.
nv::Error ListenOnFirstFreePort(const std::vector<uint16_t>& ports, Fd* listener,
                                uint16_t* port);

class Connection {
 public:
  explicit Connection(Fd fd) : fd_(std::move(fd)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what is available, up to buf.size() bytes, waiting for at least
  // one. `*n` is 0 at the end of the stream (the host closed it or Shutdown
  // was called).
  nv::Error Read(std::span<char> buf, size_t* n);

  // Writes all of `data`. Concurrent writers are serialised.
  nv::Error Write(std::string_view data);

  // Ends both directions: a pending or later Read returns the end of the
  // stream and later Writes fail. This holds for duplicates too, since they
  // share the socket.
  void Shutdown();

  // A new descriptor for the same socket, owned by the caller, for code that
  // speaks the host's protocol on a descriptor of its own; -1 on failure
  // (errno tells why).
  int Duplicate() const;

 private:
  Fd fd_;
  std::mutex write_mu_;
};

}  // namespace plugin
