// What the Windows files of this folder share about Winsock: starting it,
// its error texts, and its sockets held as the C runtime's descriptors (an
// Fd), as every socket of the program is. Included only by *_win.cc.
#pragma once

// windows.h may come first: WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <windows.h>
#include <winsock2.h>

#include <string>

#include "plugin/os/fd.h"
#include "util/error.h"

namespace nv::plugin::win {

// WSAStartup, once per process; later calls return the first one's result.
nv::Error StartWinsock();

// The system's text for Winsock error `code`, without its final period.
std::string SocketError(int code);
// "what: " and that text, for an error of call `what`.
std::string SocketError(const char* what, int code);

// A TCP socket over IPv4 that child processes do not inherit (as
// SOCK_CLOEXEC elsewhere); INVALID_SOCKET on failure.
SOCKET NewSocket();

// Hands `s` to the C runtime, which closes it with the descriptor; closes
// `s` itself when that fails (the Fd is then invalid).
Fd Adopt(SOCKET s);

// The socket behind descriptor `fd`.
SOCKET SocketOf(int fd);

}  // namespace nv::plugin::win
