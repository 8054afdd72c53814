#include "plugin/io/listener.h"

// What every system shares of the listener; ListenOnLoopback and the accept
// step are in listener_posix.cc and listener_win.cc.

namespace nv::plugin {

nv::Error ListenOnFirstFreePort(const std::vector<uint16_t>& ports, Fd* listener, uint16_t* port) {
  for (uint16_t p : ports) {
    uint16_t bound = 0;
    Fd fd = ListenOnLoopback(p, &bound);
    if (fd.valid()) {
      *listener = std::move(fd);
      *port = bound;
      return {};
    }
  }
  return nv::Error::Failure("Couldn't bind plugin TCP listener");
}

nv::Error Listener::Listen(const std::vector<uint16_t>& ports) {
  return ListenOnFirstFreePort(ports, &fd_, &port_);
}

}  // namespace nv::plugin
