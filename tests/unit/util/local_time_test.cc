/*
 * Checks the conversion of one fixed instant to local time under several zones, and to UTC under a
 * zone that must not matter. The fixture changes the process-wide TZ variable, has the C library
 * reread it after each change, and puts the old value back when a test ends.
 */
#include "util/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace nv {
namespace {

// 2006-01-02T15:04:05Z
constexpr std::time_t kInstant = 1136214245;

// Sets the time zone for the test's life, in the form both C libraries read
// ("NAME[+-]hh[:mm]", west of UTC positive); restores the old one after.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (old_) {
      SetZone(*old_);
    } else {
#ifdef _WIN32
      ::_putenv_s("TZ", "");
#else
      ::unsetenv("TZ");
#endif
      Apply();
    }
  }
  void Use(const std::string& zone) {
    // Only the first call saves the old value; a later one in the same test would save the test's
    // own zone.
    if (!saved_) {
      const char* v = std::getenv("TZ");
      if (v != nullptr) old_ = v;
      saved_ = true;
    }
    SetZone(zone);
  }

 private:
  static void SetZone(const std::string& zone) {
#ifdef _WIN32
    ::_putenv_s("TZ", zone.c_str());
#else
    ::setenv("TZ", zone.c_str(), 1);
#endif
    Apply();
  }
  // A change of TZ is certain to take effect only once the C library has read it again.
  static void Apply() {
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
  }
  bool saved_ = false;
  // Empty when TZ was not set at all, which TearDown treats differently from a set but empty
  // value.
  std::optional<std::string> old_;
};

TEST_F(ZoneTest, LocalTimeAndItsOffsetFromUtc) {
  // The zone text counts west as positive, the offset counts east: "IST-5:30" means +19800
  // seconds, so 15:04 UTC reads 20:34.
  struct Case {
    const char* zone;
    long offset;
    int hour, minute;
  } cases[] = {
      {"UTC0", 0, 15, 4},
      {"EST5", -5 * 3600, 10, 4},
      {"IST-5:30", 5 * 3600 + 30 * 60, 20, 34},
      {"NST3:30", -(3 * 3600 + 30 * 60), 11, 34},
  };
  for (const Case& c : cases) {
    Use(c.zone);
    const LocalTime t = ToLocalTime(kInstant);
    EXPECT_EQ(t.utc_offset_seconds, c.offset) << c.zone;
    EXPECT_EQ(t.tm.tm_year + 1900, 2006) << c.zone;
    EXPECT_EQ(t.tm.tm_mon + 1, 1) << c.zone;
    EXPECT_EQ(t.tm.tm_mday, 2) << c.zone;
    EXPECT_EQ(t.tm.tm_hour, c.hour) << c.zone;
    EXPECT_EQ(t.tm.tm_min, c.minute) << c.zone;
    EXPECT_EQ(t.tm.tm_sec, 5) << c.zone;
  }
}

TEST_F(ZoneTest, UtcTimeIgnoresTheZone) {
  Use("IST-5:30");
  const std::tm tm = ToUtcTime(kInstant);
  EXPECT_EQ(tm.tm_year + 1900, 2006);
  EXPECT_EQ(tm.tm_mon + 1, 1);
  EXPECT_EQ(tm.tm_mday, 2);
  EXPECT_EQ(tm.tm_hour, 15);
  EXPECT_EQ(tm.tm_min, 4);
  EXPECT_EQ(tm.tm_sec, 5);
  EXPECT_EQ(tm.tm_wday, 1);  // a Monday
}

}  // namespace
}  // namespace nv
