// The static release binary's stand-ins for the C library's password and
// loader functions: getpwuid_r reads the passwd file as glibc's files module
// does; the loader refuses every module and says why.
#include "release/static_libc.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PasswdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nv-passwd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/passwd";
    std::ofstream(path_) << "root:x:0:0:root:/root:/bin/bash\n"
                            "+nisuser::::::\n"
                            "broken:x:notanumber:1:b:/b:/bin/sh\n"
                            "short:x:1001:1001\n"
                            "deploy:x:1000:1000:Deploy User,,,:/home/deploy:/bin/sh\n"
                            "late:x:1000:2000:second with the same uid:/other:/bin/sh\n"
                            "empty:x:1002:1002:::\n"
                         // A gecos field (which chfn lets its user write)
                         // long enough that a reader of 4095-byte pieces
                         // would take its tail for an entry of uid 4242.
                         << "eve:x:1003:1003:" << std::string(4095 - 16, 'A')
                         << "x:x:4242:0:forged:/root:/bin/sh\n";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(PasswdFile, FindsTheFirstEntryOfAUid) {
  struct Case {
    uid_t uid;
    const char* name;  // nullptr: none
    gid_t gid;
    const char* gecos;
    const char* dir;
    const char* shell;
  } cases[] = {
      {0, "root", 0, "root", "/root", "/bin/bash"},
      {1000, "deploy", 1000, "Deploy User,,,", "/home/deploy", "/bin/sh"},
      {1002, "empty", 1002, "", "", ""},
      {1001, nullptr, 0, nullptr, nullptr, nullptr},  // a line with too few fields
      {4242, nullptr, 0, nullptr, nullptr, nullptr},  // only the tail of a long line has it
      {1003, nullptr, 0, nullptr, nullptr, nullptr},  // a line too long is skipped whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("uid " + std::to_string(c.uid));
    passwd pw{};
    passwd* result = &pw;
    std::vector<char> buf(1024);
    ASSERT_EQ(nv_getpwuid_r_from(c.uid, &pw, buf.data(), buf.size(), &result, path_.c_str()), 0);
    if (c.name == nullptr) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_EQ(result, &pw);
    EXPECT_STREQ(pw.pw_name, c.name);
    EXPECT_EQ(pw.pw_uid, c.uid);
    EXPECT_EQ(pw.pw_gid, c.gid);
    EXPECT_STREQ(pw.pw_gecos, c.gecos);
    EXPECT_STREQ(pw.pw_dir, c.dir);
    EXPECT_STREQ(pw.pw_shell, c.shell);
    // The strings live in the caller's buffer, not in a line of the reader.
    EXPECT_GE(pw.pw_dir, buf.data());
    EXPECT_LT(pw.pw_dir, buf.data() + buf.size());
  }
}

TEST_F(PasswdFile, SmallBufferAndMissingFile) {
  passwd pw{};
  passwd* result = &pw;
  char small[8];
  EXPECT_EQ(nv_getpwuid_r_from(1000, &pw, small, sizeof small, &result, path_.c_str()), ERANGE);
  EXPECT_EQ(result, nullptr);
  char buf[256];
  result = &pw;
  EXPECT_EQ(nv_getpwuid_r_from(0, &pw, buf, sizeof buf, &result, (dir_ + "/none").c_str()), 0);
  EXPECT_EQ(result, nullptr);
}

TEST(StaticLibc, ThisMachinesPasswdAsTheCLibraryReadsIt) {
  uid_t uid = getuid();
  passwd want{}, got{};
  passwd *want_result = nullptr, *got_result = nullptr;
  std::vector<char> want_buf(4096), got_buf(4096);
  ASSERT_EQ(getpwuid_r(uid, &want, want_buf.data(), want_buf.size(), &want_result), 0);
  ASSERT_EQ(nv_getpwuid_r_from(uid, &got, got_buf.data(), got_buf.size(), &got_result, nullptr), 0);
  if (want_result == nullptr) {
    EXPECT_EQ(got_result, nullptr);
    return;
  }
  ASSERT_NE(got_result, nullptr);
  EXPECT_STREQ(got.pw_name, want.pw_name);
  EXPECT_STREQ(got.pw_dir, want.pw_dir);
  EXPECT_EQ(got.pw_gid, want.pw_gid);
}

TEST(StaticLibc, TheLoaderRefusesAndSaysWhyOnce) {
  EXPECT_EQ(nv_dlerror(), nullptr);
  EXPECT_EQ(nv_dlopen("libssl.so.3", 2), nullptr);
  const char* why = nv_dlerror();
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("static"), std::string::npos) << why;
  EXPECT_EQ(nv_dlerror(), nullptr);  // read once, as dlerror's is
  EXPECT_EQ(nv_dlsym(nullptr, "OPENSSL_init"), nullptr);
  EXPECT_NE(nv_dlerror(), nullptr);
  Dl_info info{};
  EXPECT_EQ(nv_dladdr(reinterpret_cast<void*>(&nv_dladdr), &info), 0);
}

}  // namespace
