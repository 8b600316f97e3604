/*
 * Hands out the clock in force through one atomic pointer, which starts at the system clock and
 * can be swapped while other threads read it.
 */
#include "platform/clock.h"

#include <atomic>

namespace vexla::platform {
namespace {

class SystemClock : public Clock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
  std::tm Local(std::time_t when) override {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
  }
};

SystemClock system_clock;
std::atomic<Clock*> clock_in_force{&system_clock};

}  // namespace

Clock& clock() {
  return *clock_in_force.load();
}

void SetClock(Clock* replacement) {
  clock_in_force.store(replacement == nullptr ? &system_clock : replacement);
}

}  // namespace vexla::platform
