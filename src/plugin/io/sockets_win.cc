/*
 * Starts Winsock once per process, turns its error codes into text, and moves sockets between
 * native handles and the descriptors an Fd holds.
 */
#include "plugin/io/sockets_win.h"

#include <io.h>

#include <cstdint>
#include <mutex>

namespace nv::plugin::win {

nv::Error StartWinsock() {
  static std::once_flag once;
  static int result = 0;
  // Concurrent callers block here until the first finishes, so result is set before they read it.
  std::call_once(once, [] {
    WSADATA data;
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return nv::Error::Failure(SocketError("WSAStartup", result));
  return {};
}

std::string SocketError(int code) {
  char text[256] = {};
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  if (n == 0) return "Winsock error " + std::to_string(code);
  // System messages usually end in a period and a line break, which the loop strips from the back.
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

std::string SocketError(const char* what, int code) {
  return std::string(what) + ": " + SocketError(code);
}

SOCKET NewSocket() {
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

Fd Adopt(SOCKET s) {
  const int fd = ::_open_osfhandle(static_cast<intptr_t>(s), 0);
  // After success the descriptor owns the socket, so callers must not close `s` themselves.
  if (fd < 0) ::closesocket(s);
  return Fd(fd);
}

SOCKET SocketOf(int fd) { return static_cast<SOCKET>(::_get_osfhandle(fd)); }

}  // namespace nv::plugin::win
