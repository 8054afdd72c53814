// SignalWatcher on Windows. A console program gets no signals there but
// console control events, each delivered on a thread of its own that the
// system starts: Ctrl-C and Ctrl-Break (what the host forwards as its
// interrupt) are counted and otherwise ignored, as SIGINT is on POSIX; the
// window being closed, the user logging off and the system shutting down
// are termination requests. The handler only queues the event; the watcher
// thread does the rest.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "plugin/os/signals.h"

namespace nv::plugin {
namespace {

enum class Event { kInterrupt, kTerminate, kQuit };

struct EventQueue {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Event> events;
  bool accepting = false;

  void Push(Event e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!accepting && e != Event::kQuit) return;
      events.push_back(e);
    }
    ready.notify_one();
  }
  Event Pop() {
    std::unique_lock<std::mutex> lock(mu);
    ready.wait(lock, [this] { return !events.empty(); });
    Event e = events.front();
    events.pop_front();
    return e;
  }
};

EventQueue& Queue() {
  static EventQueue* queue = new EventQueue;  // outlives every handler thread
  return *queue;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Queue().Push(Event::kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Queue().Push(Event::kTerminate);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

nv::Error SignalWatcher::Start() {
  {
    std::lock_guard<std::mutex> lock(Queue().mu);
    Queue().events.clear();
    Queue().accepting = true;
  }
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    std::lock_guard<std::mutex> lock(Queue().mu);
    Queue().accepting = false;
    return nv::Error::Failure("SetConsoleCtrlHandler failed with error " +
                              std::to_string(::GetLastError()));
  }
  thread_ = std::thread([this] { Loop(); });
  started_ = true;
  return {};
}

void SignalWatcher::Loop() {
  int64_t count = 0;
  while (true) {
    switch (Queue().Pop()) {
      case Event::kInterrupt:
        on_interrupt_(++count);
        break;
      case Event::kTerminate:
        on_terminate_();
        break;
      case Event::kQuit:
        return;
    }
  }
}

SignalWatcher::~SignalWatcher() {
  if (!started_) return;
  // Interrupts stay ignored for the rest of the process's life.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    std::lock_guard<std::mutex> lock(Queue().mu);
    Queue().accepting = false;
  }
  Queue().Push(Event::kQuit);
  thread_.join();
}

}  // namespace nv::plugin
