/*
 * Checks the clock that the platform layer reads time from: the system clock, its replacement by
 * an installed one, and the fixed clock that other tests can install. Local times are compared
 * under a TZ value set for one scope, so the results do not depend on the machine's own zone.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/fake_clock.h"

namespace vexla::platform {
namespace {

using testing::FixedClock;
using testing::ScopedClock;

// Zones as POSIX rules, which need no zone files installed on the machine.
constexpr const char* kWarsaw = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts the offset westwards: "EST5" is five hours behind UTC, while "CET-1" is one hour
// ahead.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Sets TZ for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(ClockTest, SystemClockReadsTheSystemTime) {
  const std::time_t before = std::time(nullptr);
  const std::time_t now = clock().Now();
  const std::time_t after = std::time(nullptr);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(ClockTest, SystemClockConvertsToLocalTime) {
  ScopedTimeZone zone(kWarsaw);
  // 1995-12-21 13:05:09 UTC is 14:05:09 in Warsaw (winter time, UTC+1).
  const std::tm local = clock().Local(819551109);
  EXPECT_EQ(local.tm_year, 95);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 21);
  EXPECT_EQ(local.tm_hour, 14);
  EXPECT_EQ(local.tm_min, 5);
  EXPECT_EQ(local.tm_sec, 9);
}

TEST(ClockTest, InstalledClockIsInForceUntilRemoved) {
  Clock& system = clock();
  FixedClock fixed(1234);
  SetClock(&fixed);
  EXPECT_EQ(&clock(), &fixed);
  EXPECT_EQ(clock().Now(), 1234);
  SetClock(nullptr);
  EXPECT_EQ(&clock(), &system);
  {
    ScopedClock scoped(fixed);
    EXPECT_EQ(&clock(), &fixed);
  }
  EXPECT_EQ(&clock(), &system);
}

TEST(FixedClockTest, StopsAtALocalDateAndTime) {
  for (const char* zone : {"UTC0", kWarsaw, kNewYork}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    // The zone must be in force before this call, since turning a local time into a time_t depends
    // on TZ.
    FixedClock fixed = FixedClock::AtLocal(1995, 12, 21, 14, 5, 9);
    const std::tm local = fixed.Local(fixed.Now());
    EXPECT_EQ(local.tm_year + 1900, 1995);
    EXPECT_EQ(local.tm_mon + 1, 12);
    EXPECT_EQ(local.tm_mday, 21);
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_min, 5);
    EXPECT_EQ(local.tm_sec, 9);
  }
}

TEST(FixedClockTest, GivesReadingsInOrderThenStays) {
  FixedClock fixed(10);
  fixed.SetReadings({100, 200});
  EXPECT_EQ(fixed.Now(), 100);
  EXPECT_EQ(fixed.Now(), 200);
  EXPECT_EQ(fixed.Now(), 200);
  // The clock moves on from the last reading, 200, and not from the 10 it was built with. The
  // repeated reading counts as well, which makes four reads.
  fixed.Advance(5);
  EXPECT_EQ(fixed.Now(), 205);
  EXPECT_EQ(fixed.reads(), 4);
}

}  // namespace
}  // namespace vexla::platform
