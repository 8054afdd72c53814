#include "plugin/os/signals.h"

// What every system shares of the watcher; the handlers and the watcher's
// loop are in signals_posix.cc and signals_win.cc.

namespace nv::plugin {

SignalWatcher::SignalWatcher(std::function<void(int64_t)> on_interrupt,
                             std::function<void()> on_terminate)
    : on_interrupt_(std::move(on_interrupt)), on_terminate_(std::move(on_terminate)) {}

}  // namespace nv::plugin
