// The protocol-4 server's listener on 127.0.0.1 and its accept loop's one
// step, so that the loop above makes no socket calls of its own. A Listener
// is used by one thread; the stopper it waits beside may be raised from any.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/io/stopper.h"
#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin {

// Listens on 127.0.0.1 at the first of `ports` (tried in the given order)
// that binds; a port of 0 lets the system pick one. On success fills
// `listener` and `port` (the bound port). Fails with "Couldn't bind plugin
// TCP listener" when none binds.
nv::Error ListenOnFirstFreePort(const std::vector<uint16_t>& ports, Fd* listener, uint16_t* port);

// One try of it: a listening socket on 127.0.0.1:`port` (with 0 the system
// picks), its port in `*bound`; invalid when that port does not bind.
// Each system's twin.
Fd ListenOnLoopback(uint16_t port, uint16_t* bound);

class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on 127.0.0.1 at the first of `ports` that binds (as
  // ListenOnFirstFreePort, whose error it returns).
  nv::Error Listen(const std::vector<uint16_t>& ports);
  // The bound port; 0 before Listen.
  uint16_t port() const { return port_; }

  // Waits for the host's next connection or for `stopper`. On a stop returns
  // no error and leaves `*accepted` invalid. A connection that cannot be
  // taken for want of descriptors or memory stays queued; the wait then
  // pauses a moment (or until the stop) before it tries again, rather than
  // spinning. Fails only when the wait itself fails.
  nv::Error Accept(const Stopper& stopper, Fd* accepted);

  // Stops listening: later connections are refused.
  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

}  // namespace nv::plugin
