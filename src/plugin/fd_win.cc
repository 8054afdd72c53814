// Fd and whole-buffer writes on Windows: the C runtime's descriptors (_close,
// _write, _dup), which the program's standard streams and pipes use there.
#include <io.h>
#include <windows.h>

#include <climits>

#include "plugin/fd.h"

namespace nv::plugin {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Fd DupCloexec(int fd) {
  Fd dup(::_dup(fd));
  if (!dup.valid()) return dup;
  // As close-on-exec: a child the program starts does not inherit it.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(dup.get()));
  if (handle != INVALID_HANDLE_VALUE) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return dup;
}

}  // namespace nv::plugin
