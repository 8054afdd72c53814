// The operating system's side of the plug-in server, through the interfaces
// that confine it, so that each system's files pass the same cases:
// descriptors and whole writes, the capture of standard output and error,
// interrupts counted and termination requests, and the parent watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "plugin/inheritable.h"
#include "plugin/os/fd.h"
#include "plugin/os/loader_pages.h"
#include "plugin/os/parent_watch.h"
#include "plugin/os/signals.h"
#include "plugin/os/stdio_capture.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using std::chrono::milliseconds;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
#ifdef _WIN32
    const int n = ::_read(fd, buf, sizeof buf);
#else
    const ssize_t n = ::read(fd, buf, sizeof buf);
#endif
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(PlatformFd, WriteAllThenTheReaderSeesEverythingAndTheEnd) {
  nv::plugin::Fd r, w;
  ASSERT_TRUE(nv::plugin::MakePipe(&r, &w).ok());
  const std::string data(10000, 'x');
  std::string got;
  std::thread reader([&] { got = ReadAll(r.get()); });
  EXPECT_TRUE(nv::plugin::WriteAll(w.get(), data));
  EXPECT_TRUE(nv::plugin::WriteAll(w.get(), ""));
  w.Reset();  // closing the only writer ends the reader's stream
  reader.join();
  EXPECT_EQ(got, data);
}

TEST(PlatformFd, ADuplicateOutlivesTheOriginal) {
  nv::plugin::Fd r, w;
  ASSERT_TRUE(nv::plugin::MakePipe(&r, &w).ok());
  nv::plugin::Fd dup = nv::plugin::DupCloexec(w.get());
  ASSERT_TRUE(dup.valid());
  EXPECT_NE(dup.get(), w.get());
  w.Reset();
  EXPECT_TRUE(nv::plugin::WriteAll(dup.get(), "still open"));
  dup.Reset();
  EXPECT_EQ(ReadAll(r.get()), "still open");
}

using nv::plugin::test_support::Inheritable;

// Neither end of a pipe nor a duplicate leaks into a child process: each
// system's own flags, or the portable forms where the system has none.
TEST(PlatformFd, PipesAndDuplicatesAreNotInherited) {
  nv::plugin::Fd r, w;
  ASSERT_TRUE(nv::plugin::MakePipe(&r, &w).ok());
  EXPECT_FALSE(Inheritable(r.get()));
  EXPECT_FALSE(Inheritable(w.get()));
  nv::plugin::Fd dup = nv::plugin::DupCloexec(w.get());
  ASSERT_TRUE(dup.valid());
  EXPECT_FALSE(Inheritable(dup.get()));
}

// ReadSome hands over what the pipe holds, at most the buffer's size, and
// reports the end once the last writer is gone.
TEST(PlatformFd, ReadSomeReadsWhatIsThereThenTheEnd) {
  nv::plugin::Fd r, w;
  ASSERT_TRUE(nv::plugin::MakePipe(&r, &w).ok());
  ASSERT_TRUE(nv::plugin::WriteAll(w.get(), "abcdef"));
  char buf[4];
  ASSERT_EQ(nv::plugin::ReadSome(r.get(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  ASSERT_EQ(nv::plugin::ReadSome(r.get(), buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  w.Reset();
  EXPECT_EQ(nv::plugin::ReadSome(r.get(), buf, sizeof buf), 0);
}

#ifndef _WIN32
// (The Windows C runtime may treat a bad descriptor as a fatal error of the
// caller's instead, so this is a POSIX case.)
TEST(PlatformFd, WritingToAClosedDescriptorFails) {
  nv::plugin::Fd r, w;
  ASSERT_TRUE(nv::plugin::MakePipe(&r, &w).ok());
  const int closed = w.get();
  w.Reset();
  EXPECT_FALSE(nv::plugin::WriteAll(closed, "nobody"));
}
#endif

// Everything written to descriptors 1 and 2 (and through stdio) while the
// capture runs reaches the queue, each on its channel; afterwards the
// descriptors are the real ones again.
TEST(PlatformStdioCapture, CapturesBothStreamsAndRestoresThem) {
  nv::plugin::CapturedStdio sink;
  nv::plugin::StdioCapture capture;
  ASSERT_TRUE(capture.Prepare().ok());
  nv::plugin::Fd real_out = nv::plugin::DupCloexec(1), real_err = nv::plugin::DupCloexec(2);
  ASSERT_TRUE(real_out.valid() && real_err.valid());
  capture.Start(&sink, real_out.get(), real_err.get());
  std::printf("to stdout\n");
  std::fflush(stdout);
  EXPECT_TRUE(nv::plugin::WriteAll(2, "to stderr\n"));

  std::string out, err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((out != "to stdout\n" || err != "to stderr\n") &&
         std::chrono::steady_clock::now() < deadline) {
    if (auto chunk = sink.Pop(std::nullopt, milliseconds(100))) {
      (chunk->channel == nv::plugin::StdioChannel::kStdout ? out : err) += chunk->data;
    }
  }
  capture.Stop();
  EXPECT_EQ(out, "to stdout\n");
  EXPECT_EQ(err, "to stderr\n");
  EXPECT_TRUE(sink.closed());
  // Descriptor 1 writes to the real standard output again, not to a pipe
  // whose reader is gone.
  EXPECT_TRUE(nv::plugin::WriteAll(1, ""));
  std::printf("[restored stdout]\n");
  EXPECT_EQ(std::fflush(stdout), 0);
}

bool WaitFor(const std::atomic<int>& value, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value.load() < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return value.load() >= want;
}

// Sends the process what the host's interrupt (Ctrl-C) is on this system.
// False where the system cannot deliver one here (no console).
bool RaiseInterrupt() {
#ifdef _WIN32
  return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
  return std::raise(SIGINT) == 0;
#endif
}

TEST(PlatformSignals, InterruptsAreCountedAndDoNotStopTheProcess) {
#ifdef _WIN32
  if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS)) {
    GTEST_SKIP() << "no console to send Ctrl-C in";
  }
#endif
  std::atomic<int> interrupts{0}, last{0}, terminations{0};
  {
    nv::plugin::SignalWatcher watcher(
        [&](int64_t count) {
          last = static_cast<int>(count);
          ++interrupts;
        },
        [&] { ++terminations; });
    ASSERT_TRUE(watcher.Start().ok());
    ASSERT_TRUE(RaiseInterrupt());
    ASSERT_TRUE(WaitFor(interrupts, 1));
    ASSERT_TRUE(RaiseInterrupt());
    ASSERT_TRUE(WaitFor(interrupts, 2));
    EXPECT_EQ(last.load(), 2);
    EXPECT_EQ(terminations.load(), 0);
  }
  // Once the watcher is gone interrupts stay ignored: this one neither stops
  // the test nor reaches the callbacks.
  ASSERT_TRUE(RaiseInterrupt());
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(interrupts.load(), 2);
}

#ifndef _WIN32
TEST(PlatformSignals, ATerminationRequestReachesItsCallback) {
  std::atomic<int> interrupts{0}, terminations{0};
  nv::plugin::SignalWatcher watcher([&](int64_t) { ++interrupts; }, [&] { ++terminations; });
  ASSERT_TRUE(watcher.Start().ok());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_TRUE(WaitFor(terminations, 1));
  EXPECT_EQ(interrupts.load(), 0);
}
#endif

// The test's parent (the test runner) lives on: the watch starts and ends
// without calling on_gone.
TEST(PlatformParentWatch, ALivingParentIsNotReportedGone) {
  std::atomic<int> gone{0};
  {
    auto watch = nv::plugin::ParentWatch::Start([&] { ++gone; });
#ifdef _WIN32
    // Under wine a program started by a Linux process (the test runner) has
    // no Windows parent to watch; on Windows itself the runner is one.
    if (watch == nullptr &&
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
      GTEST_SKIP() << "under wine the test runner is no Windows process";
    }
#endif
    ASSERT_NE(watch, nullptr);
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(gone.load(), 0);
}

#if defined(__linux__) && !defined(NV_PORTABLE_POSIX)
// Whether the page at `address` is mapped into this process now, read from
// /proc/self/pagemap (bit 63 of the page's entry).
bool Resident(uintptr_t address) {
  const nv::plugin::Fd map(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  uint64_t entry = 0;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto offset = static_cast<off_t>(address / page * sizeof entry);
  EXPECT_EQ(::pread(map.get(), &entry, sizeof entry, offset), static_cast<ssize_t>(sizeof entry));
  return (entry >> 63) != 0;
}

// This test program is position-independent too, so it has a relocation
// table of its own: its pages leave the process and read back unchanged.
TEST(PlatformLoaderPages, TheRelocationTableLeavesAndReadsBackUnchanged) {
  const nv::plugin::PageRange pages = nv::plugin::LoaderOnlyPages();
  ASSERT_LT(pages.first, pages.end) << "no whole page of relocations found";
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::string before;
  for (uintptr_t a = pages.first; a < pages.end; a += page) {
    before.append(reinterpret_cast<const char*>(a), 64);
  }
  ASSERT_TRUE(Resident(pages.first));

  nv::plugin::ReleaseLoaderOnlyPages();
  for (uintptr_t a = pages.first; a < pages.end; a += page) {
    EXPECT_FALSE(Resident(a)) << "page at " << std::hex << a << " still mapped";
  }

  std::string after;
  for (uintptr_t a = pages.first; a < pages.end; a += page) {
    after.append(reinterpret_cast<const char*>(a), 64);
  }
  EXPECT_EQ(after, before);
}
#else
// Elsewhere there are no such pages, and giving none back changes nothing.
TEST(PlatformLoaderPages, NoneWhereTheLoaderLeavesNone) {
  const nv::plugin::PageRange pages = nv::plugin::LoaderOnlyPages();
  EXPECT_EQ(pages.first, pages.end);
  nv::plugin::ReleaseLoaderOnlyPages();
}
#endif

}  // namespace
