// The clock: the current calendar time and its local calendar form. Tests fix it.
#pragma once

#include <ctime>

namespace vexla::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t Now() = 0;
  virtual std::tm Local(std::time_t when) = 0;
};

// The clock in force; the system clock unless a test installed another.
Clock& clock();
// Installs a clock (not owned); null restores the system clock.
void SetClock(Clock* replacement);

}  // namespace vexla::platform
