// Fd and whole-buffer writes on Windows: the C runtime's descriptors (_close,
// _write, _dup), which the program's standard streams and pipes use there,
// and which also hold the program's Winsock sockets.

// windows.h may come first: WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "plugin/os/fd.h"

namespace nv::plugin {
namespace {

constexpr unsigned kPipeSize = 1u << 16;

// Whether `s` is a socket: getsockopt refuses anything else (and everything
// before WSAStartup, when no socket can exist yet).
bool IsSocket(SOCKET s) {
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0;
}

// A socket must go through closesocket, not the CloseHandle that _close
// does. The runtime's slot is freed first, with the handle protected so that
// _close cannot close it; only then does closesocket release the handle.
// The other order would leave the runtime a stale handle between the two
// calls, which another thread could get back as a new handle of its own and
// see closed by the runtime.
void CloseSocketDescriptor(int fd, SOCKET s) {
  const auto handle = reinterpret_cast<HANDLE>(s);
  if (::SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                             HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
    ::_close(fd);  // frees the slot; its CloseHandle fails on the protected handle
    ::SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
    ::closesocket(s);
    return;
  }
  // Not protectable, so no handle of this process (a layered provider's
  // socket): closesocket first, then the slot, whose CloseHandle fails.
  ::closesocket(s);
  ::_close(fd);
}

}  // namespace

void Fd::Reset(int fd) {
  if (fd_ >= 0) {
    const intptr_t os = ::_get_osfhandle(fd_);
    const auto s = static_cast<SOCKET>(os);
    if (os != -1 && IsSocket(s)) {
      CloseSocketDescriptor(fd_, s);
    } else {
      ::_close(fd_);
    }
  }
  fd_ = fd;
}

long ReadSome(int fd, char* buf, size_t n) {
  const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
  // The runtime reads a pipe whose writers are all gone as its end: 0.
  return ::_read(fd, buf, chunk);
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
  // The program's own lines end in "\n" alone, as on every other system and
  // as the host's readers expect; the runtime's text mode would add "\r".
  ::_setmode(dup.get(), _O_BINARY);
  return dup;
}

nv::Error MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  // Binary, so that nothing is translated; not inherited by children.
  if (::_pipe(fds, kPipeSize, _O_BINARY | _O_NOINHERIT) != 0) {
    return nv::Error::Failure(std::strerror(errno));
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return {};
}

}  // namespace nv::plugin
