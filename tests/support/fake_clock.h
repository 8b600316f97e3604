// A clock that tests set: it reports the time it was given, or a list of readings one after
// the other, and converts to local time with the TZ of the test.
#pragma once

#include <ctime>
#include <initializer_list>
#include <vector>

#include "platform/clock.h"

namespace vexla::testing {

// The calendar time of a local date and clock time (month 1 to 12), as mktime gives it.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(std::time_t now = 0) : now_(now) {}
  // The clock stopped at a local date and time, e.g. AtLocal(1995, 12, 21, 14, 5, 9).
  static FixedClock AtLocal(int year, int month, int day, int hour, int minute, int second);

  void Set(std::time_t now);
  void Advance(std::time_t seconds) { Set(now_ + seconds); }
  // The next readings of Now(), in order; after the last the clock stays at the last.
  void SetReadings(std::initializer_list<std::time_t> readings);
  int reads() const { return reads_; }

  std::time_t Now() override;
  std::tm Local(std::time_t when) override;

 private:
  std::time_t now_;
  std::vector<std::time_t> readings_;
  std::size_t next_reading_ = 0;
  int reads_ = 0;
};

// Puts a clock in force for one scope and restores the one before.
class ScopedClock {
 public:
  explicit ScopedClock(platform::Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  platform::Clock* previous_;
};

}  // namespace vexla::testing
