// The watch that notices a host gone without letting the plug-in go: a
// connection end with no Shutdown after it, and the parent process exiting.
#include "plugin/serve/host_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/os/parent_watch.h"

namespace {

using std::chrono::milliseconds;

bool WaitUntil(const std::atomic<int>& count, int want, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count.load() < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return count.load() >= want;
}

TEST(HostWatch, AConnectionEndWithoutShutdownMeansTheHostIsGone) {
  std::atomic<int> gone{0};
  nv::plugin::HostWatch watch([&] { ++gone; });
  watch.ConnectionEnded(milliseconds(50));
  EXPECT_TRUE(WaitUntil(gone, 1, milliseconds(10000)));
  EXPECT_TRUE(watch.gone());
  watch.ConnectionEnded(milliseconds(1));  // once only
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(gone.load(), 1);
}

TEST(HostWatch, AShutdownWithinTheGraceIsALetGo) {
  std::atomic<int> gone{0};
  {
    nv::plugin::HostWatch watch([&] { ++gone; });
    watch.ConnectionEnded(milliseconds(300));
    watch.Released();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(watch.gone());
  }
  EXPECT_EQ(gone.load(), 0);
}

// A process whose parent exits (as a host killed with SIGKILL does) hears of
// it through ParentWatch. The middle process forks the watcher and exits.
TEST(ParentWatch, TellsWhenTheParentExits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(2);
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      ::close(ready[0]);
      int out = fds[1];
      auto watch = nv::plugin::ParentWatch::Start([out] {
        const char c = 'g';
        (void)!::write(out, &c, 1);
        ::_exit(0);
      });
      const char c = watch ? 'r' : 'n';
      (void)!::write(ready[1], &c, 1);
      ::sleep(30);  // the watch's thread ends the process long before
      ::_exit(1);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);  // the watch is running: now go away
    ::_exit(c == 'r' ? 0 : 3);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the watch did not start";
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no word of the parent's exit";
  char c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'g');
  ::close(fds[0]);
}

}  // namespace
