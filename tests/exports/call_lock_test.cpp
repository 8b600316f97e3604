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
  ASSERT_EQ(_Init("Rano", 0, 1, "K1"), 1);

  // Every payment is saved before the record takes it, so the threads overlap on the file
  // and on the cash alike.
  constexpr int kThreads = 4;
  constexpr int kPayments = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kPayments; ++i) EXPECT_EQ(_Wplata(0, 1.0L), 1);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(_StanKasy(), static_cast<long double>(kThreads * kPayments));
  EXPECT_EQ(Key(RegisterSection(1), "W kasie"), std::to_string(kThreads * kPayments));
}

}  // namespace
}  // namespace vexla
