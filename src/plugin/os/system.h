// Which system the POSIX files of os/ and io/ are compiled for. Linux has
// extras that close a race or spare a wait: close-on-exec given at creation
// (pipe2, accept4, SOCK_CLOEXEC), so that no other thread's fork can slip
// in between, and pidfd_open, whose descriptor tells at once of the
// parent's exit. Other POSIX systems (macOS, say) get the portable forms:
// close-on-exec set right after creation (this program starts no child
// processes, so nothing can inherit a descriptor in between) and the parent
// checked once a second. NV_PORTABLE_POSIX asks for the portable forms on
// Linux too, so that a test build there runs them.
#pragma once

#if defined(__linux__) && !defined(NV_PORTABLE_POSIX)
#define NV_LINUX_EXTRAS 1
#else
#define NV_LINUX_EXTRAS 0
#endif
