// ParentWatch on Windows: the parent's process handle, opened while the
// parent is known to be alive, becomes signalled when it exits. The parent's
// id comes from the system's process snapshot; its start time is compared
// with ours so that a reused id of a long-gone parent is not taken for it.
// tlhelp32.h builds on windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <thread>

#include "plugin/os/parent_watch.h"

namespace nv::plugin {
namespace {

DWORD ParentProcessId() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snap);
  return parent;
}

ULONGLONG StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

class WindowsParentWatch final : public ParentWatch {
 public:
  WindowsParentWatch(HANDLE parent, HANDLE wake, std::function<void()> on_gone)
      : parent_(parent), wake_(wake), on_gone_(std::move(on_gone)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~WindowsParentWatch() override {
    ::SetEvent(wake_);
    thread_.join();
    if (parent_ != nullptr) ::CloseHandle(parent_);
    ::CloseHandle(wake_);
  }

 private:
  void Loop() {
    if (parent_ == nullptr) {  // gone before the watch began
      on_gone_();
      return;
    }
    HANDLE handles[2] = {wake_, parent_};
    const DWORD which = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0 + 1) on_gone_();
  }

  HANDLE parent_;
  HANDLE wake_;
  std::function<void()> on_gone_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ParentWatch> ParentWatch::Start(std::function<void()> on_gone) {
  const DWORD parent_id = ParentProcessId();
  if (parent_id == 0) return nullptr;
  HANDLE parent = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
  if (parent == nullptr && ::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  // No process of that id (ERROR_INVALID_PARAMETER), or one that started
  // after us and so got the id of our real, already gone, parent: the
  // parent is gone.
  if (parent != nullptr && StartTime(parent) > StartTime(::GetCurrentProcess())) {
    ::CloseHandle(parent);
    parent = nullptr;
  }
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    if (parent != nullptr) ::CloseHandle(parent);
    return nullptr;
  }
  return std::make_unique<WindowsParentWatch>(parent, wake, std::move(on_gone));
}

}  // namespace nv::plugin
