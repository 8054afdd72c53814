/*
 * Two threads can find the host gone: the parent watch, and a timer that waits for the deadline
 * set by ConnectionEnded. Both end in Gone(), where the flags under mu_ let whichever of release
 * and loss comes first win.
 */
#include "plugin/serve/host_watch.h"

namespace nv::plugin {

HostWatch::HostWatch(std::function<void()> on_gone) : on_gone_(std::move(on_gone)) {
  timer_ = std::thread([this] { TimerLoop(); });
}

HostWatch::~HostWatch() {
  parent_.reset();  // joins its thread, which may be in Gone()
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  timer_.join();
}

void HostWatch::Start() {
  parent_ = ParentWatch::Start([this] { Gone(); });
}

void HostWatch::ConnectionEnded(std::chrono::milliseconds grace) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first deadline stands; a later call doesn't extend it.
    if (released_ || gone_ || deadline_) return;
    deadline_ = std::chrono::steady_clock::now() + grace;
  }
  cv_.notify_all();
}

void HostWatch::Released() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool HostWatch::gone() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gone_;
}

void HostWatch::Gone() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (released_ || gone_) return;
    gone_ = true;
  }
  cv_.notify_all();
  // Called without mu_, so the callback may use this object's locking methods.
  on_gone_();
}

void HostWatch::TimerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_ || released_ || gone_) return;
    if (!deadline_) {
      cv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *deadline_) {
      cv_.wait_until(lock, *deadline_);
      continue;
    }
    // Gone() locks mu_ itself and checks again, so a Released() slipping in here still prevents
    // the callback.
    lock.unlock();
    Gone();
    return;
  }
}

}  // namespace nv::plugin
