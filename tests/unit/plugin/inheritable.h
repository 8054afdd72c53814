// Whether a child process that the program started would inherit a
// descriptor, asked of the system itself: the promise of MakePipe,
// DupCloexec and the listener's sockets, on each system.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace nv::plugin::test_support {

inline bool Inheritable(int fd) {
#ifdef _WIN32
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags) &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  const int flags = ::fcntl(fd, F_GETFD);
  return flags < 0 || (flags & FD_CLOEXEC) == 0;
#endif
}

}  // namespace nv::plugin::test_support
