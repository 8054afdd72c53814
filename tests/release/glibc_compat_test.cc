// The release binary's stand-ins for newer C library functions give what the
// C library itself gives, where this machine's C library has the function.
#include "release/glibc_compat.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Called by no test: its address stands for code in this program, and one byte further on for an
// address that is not a function's start.
int LocalFunction(int x) { return x + 1; }

TEST(GlibcCompat, FindObjectAgreesWithTheCLibrary) {
  struct Case {
    const char* what;
    void* pc;
  } cases[] = {
      {"this program's code", reinterpret_cast<void*>(&LocalFunction)},
      {"the C library", dlsym(RTLD_DEFAULT, "malloc")},
      {"the C++ runtime", dlsym(RTLD_DEFAULT, "__cxa_throw")},
      {"the middle of a function", reinterpret_cast<char*>(&LocalFunction) + 1},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.pc, nullptr) << c.what;
    dl_find_object want{};
    ASSERT_EQ(_dl_find_object(c.pc, &want), 0) << c.what;
    nv_dl_object got{};
    ASSERT_EQ(nv_dl_find_object(c.pc, &got), 0) << c.what;
    EXPECT_EQ(got.map_start, want.dlfo_map_start) << c.what;
    EXPECT_EQ(got.map_end, want.dlfo_map_end) << c.what;
    EXPECT_EQ(got.eh_frame, want.dlfo_eh_frame) << c.what;
    // Two null pointers would pass the comparison above, so the unwind data must also be present.
    EXPECT_NE(got.eh_frame, nullptr) << c.what;
    EXPECT_EQ(got.link_map, static_cast<void*>(want.dlfo_link_map)) << c.what;
  }
}

// Address 16 lies in the first page, where no object is loaded. Both functions must answer -1.
TEST(GlibcCompat, FindObjectRefusesAnAddressOutsideEveryObject) {
  void* nowhere = reinterpret_cast<void*>(uintptr_t{16});
  dl_find_object want{};
  EXPECT_EQ(_dl_find_object(nowhere, &want), -1);
  nv_dl_object got{};
  EXPECT_EQ(nv_dl_find_object(nowhere, &got), -1);
}

// Gathers in `ones` the bits seen set and in `zeros` the bits seen clear. Over 256 draws a fair
// bit misses one of the two with a chance of about 2 to the power -255, so a failure means a stuck
// bit and not bad luck.
TEST(GlibcCompat, RandomWordsVaryInEveryBit) {
  uint32_t ones = 0, zeros = 0, first = nv_arc4random();
  bool changed = false;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = nv_arc4random();
    ones |= v;
    zeros |= ~v;
    changed = changed || v != first;
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(ones, 0xFFFFFFFFu);
  EXPECT_EQ(zeros, 0xFFFFFFFFu);
}

}  // namespace
