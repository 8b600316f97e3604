/*
 * Keeps a settable time for code that reads the platform clock. Set drops queued readings,
 * SetReadings queues new ones and Now consumes them. ScopedClock swaps the clock in force, so
 * nested scopes must end in reverse order.
 */
#include "support/fake_clock.h"

namespace vexla::testing {

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Leaves it to mktime to decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

FixedClock FixedClock::AtLocal(int year, int month, int day, int hour, int minute, int second) {
  return FixedClock(LocalTime(year, month, day, hour, minute, second));
}

void FixedClock::Set(std::time_t now) {
  now_ = now;
  readings_.clear();
  next_reading_ = 0;
}

void FixedClock::SetReadings(std::initializer_list<std::time_t> readings) {
  readings_.assign(readings);
  next_reading_ = 0;
}

std::time_t FixedClock::Now() {
  ++reads_;
  // With readings 10 and 20 the calls give 10, 20, 20: the last one stays in now_.
  if (next_reading_ < readings_.size()) now_ = readings_[next_reading_++];
  return now_;
}

std::tm FixedClock::Local(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

ScopedClock::ScopedClock(platform::Clock& clock) : previous_(&platform::clock()) {
  platform::SetClock(&clock);
}

ScopedClock::~ScopedClock() {
  platform::SetClock(previous_);
}

}  // namespace vexla::testing
