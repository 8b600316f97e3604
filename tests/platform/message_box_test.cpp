/*
 * Checks that MessageBox converts CP1250 text to UTF-8 and passes it with its flags to the
 * installed handler, or writes it with a newline to standard error when there is none, and that
 * buffers come zero-filled or null. The handler and the allocator stay set after the call that
 * installs them, so the tests put the defaults back by setting null.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"

namespace vexla::platform {
namespace {

struct Shown {
  std::string text;
  unsigned flags;
};

// The pointer given to SetMessageHandler comes back here as user_data and must be a live vector of
// Shown.
void Collect(const char* text, unsigned flags, void* user_data) {
  static_cast<std::vector<Shown>*>(user_data)->push_back({text, flags});
}

class MessageBoxTest : public ::testing::Test {
 protected:
  // Runs after the test body, whose vector is already destroyed, so a handler left installed would
  // hold a dangling pointer.
  ~MessageBoxTest() override { SetMessageHandler(nullptr, nullptr); }
};

TEST_F(MessageBoxTest, HandlerGetsUtf8TextAndFlags) {
  std::vector<Shown> shown;
  SetMessageHandler(&Collect, &shown);
  ::testing::internal::CaptureStderr();
  // The "c" is written as \x63 because a plain one would be read as part of the \xEA escape.
  MessageBox(nullptr, "Brak pami\xEA\x63i", nullptr, MB_ICONSTOP);
  MessageBox(nullptr,
             "B\xB3\xB9"
             "d",
             "ignored caption", MB_ICONEXCLAMATION);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text,
            "Brak pami\xC4\x99"
            "ci");
  EXPECT_EQ(shown[0].flags, MB_ICONSTOP);
  EXPECT_EQ(shown[1].text,
            "B\xC5\x82\xC4\x85"
            "d");
  EXPECT_EQ(shown[1].flags, MB_ICONEXCLAMATION);
}

TEST_F(MessageBoxTest, WithoutHandlerWritesExactlyTheTextToStandardError) {
  std::vector<Shown> shown;
  SetMessageHandler(&Collect, &shown);
  SetMessageHandler(nullptr, &shown);  // back to standard error
  ::testing::internal::CaptureStderr();
  MessageBox(nullptr,
             "B\xB3\xB9"
             "d inicjalizacji drukarki",
             nullptr, MB_ICONEXCLAMATION);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "B\xC5\x82\xC4\x85"
            "d inicjalizacji drukarki\n");
  EXPECT_TRUE(shown.empty());
}

void* FailingAllocator(std::size_t) {
  return nullptr;
}

TEST(ObtainBuffer, ZeroFilledUntilTheAllocatorFails) {
  Buffer buffer = ObtainBuffer(64);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(std::string(buffer.get(), 64), std::string(64, '\0'));
  SetAllocator(&FailingAllocator);
  EXPECT_FALSE(ObtainBuffer(64));
  SetAllocator(nullptr);
  // Even a zero-byte request gives a non-null buffer.
  EXPECT_TRUE(ObtainBuffer(0));
}

}  // namespace
}  // namespace vexla::platform
