// Calls from several threads of one program run one at a time.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/register_fixture.h"
#include "vexla/vexla.h"

namespace vexla {
namespace {

using CallLock = testing::RegisterFixture;

TEST_F(CallLock, ConcurrentPaymentsLoseNoAddition) {
  // A settings file that cannot be written keeps each payment short, so the threads overlap
  // on the cash itself rather than on the file.
  ASSERT_EQ(vexla_set_settings_file(dir().file("no-such-folder/vexla.ini").c_str()), 1);
  ASSERT_EQ(_Init("Rano", 0, 1, "K1"), 1);

  constexpr int kThreads = 4;
  constexpr int kPayments = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kPayments; ++i) _Wplata(0, 1.0L);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(_StanKasy(), static_cast<long double>(kThreads * kPayments));
}

}  // namespace
}  // namespace vexla
