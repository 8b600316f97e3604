/*
 * Exercises the driver registry, the owning context and the printing calls, mostly on a device
 * that logs calls instead of printing. A Recording registers the "recording" driver for as long as
 * it lives; CreateDC finds it by name, the calls go through the handle it returns, and the tests
 * then read the log back. A Recording is declared before the DeviceContext that uses it, so the
 * context is destroyed first and its DeleteDC still reaches the log.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/recording_device.h"

namespace vexla::platform {
namespace {

using Strings = std::vector<std::string>;

TEST(DriverRegistry, UnknownOrMissingDriverFails) {
  Recording recording;
  EXPECT_EQ(CreateDC(nullptr, "Kasa", "port", nullptr), nullptr);
  EXPECT_EQ(CreateDC("no-such-driver", "Kasa", "port", nullptr), nullptr);
  EXPECT_EQ(CreateDC("", "Kasa", "port", nullptr), nullptr);
  // The lookup fails before any device is involved, so the registered recording driver sees
  // nothing.
  EXPECT_TRUE(recording.calls().empty());
}

TEST(DriverRegistry, DriverNamesIgnoreAsciiCase) {
  Recording recording;
  DeviceContext dc(CreateDC("ReCoRdInG", "Kasa", "lpt1", nullptr));
  ASSERT_TRUE(dc);
  EXPECT_EQ(recording.last_port(), "lpt1");
  EXPECT_EQ(recording.calls().at(0).text, "Kasa");
}

TEST(DriverRegistry, UnregisteredDriverIsGone) {
  { Recording recording; }
  EXPECT_EQ(CreateDC("recording", "Kasa", "port", nullptr), nullptr);
}

TEST(DriverRegistry, RegisteredFactoryReplacesEarlierOne) {
  int made = 0;
  // Both factories return no device, so CreateDC gives null whether or not one ran; the counter
  // tells them apart. The first would add 1 and the second adds 10, so a final 10 means the second
  // ran once and nothing ran after the removal.
  RegisterDriver("counting", [&made](const char*, const char*) {
    ++made;
    return std::unique_ptr<Device>();
  });
  RegisterDriver("COUNTING", [&made](const char*, const char*) {
    made += 10;
    return std::unique_ptr<Device>();
  });
  EXPECT_EQ(CreateDC("counting", nullptr, nullptr, nullptr), nullptr);
  // This also drops the lambda, which refers to the local counter and must not stay registered
  // once the test returns.
  UnregisterDriver("Counting");
  EXPECT_EQ(CreateDC("counting", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(made, 10);
}

// The failure value differs from call to call. The alignment calls need kGdiError because zero is
// a valid answer there: TA_LEFT and TA_TOP are both zero.
TEST(DeviceCalls, NullContextFailsEveryCall) {
  DOCINFO info;
  TEXTMETRIC metrics;
  EXPECT_FALSE(DeleteDC(nullptr));
  EXPECT_LE(StartDoc(nullptr, &info), 0);
  EXPECT_LT(EndDoc(nullptr), 0);
  EXPECT_EQ(StartPage(nullptr), 0);
  EXPECT_LT(EndPage(nullptr), 0);
  EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 0);
  EXPECT_FALSE(GetTextMetrics(nullptr, &metrics));
  EXPECT_EQ(SetBkMode(nullptr, TRANSPARENT), 0);
  EXPECT_EQ(GetTextAlign(nullptr), kGdiError);
  EXPECT_EQ(SetTextAlign(nullptr, TA_CENTER), kGdiError);
  EXPECT_FALSE(TextOut(nullptr, 0, 0, "x", 1));
}

TEST(DeviceContextOwner, DeletesOnResetMoveAndDestruction) {
  Recording recording;
  {
    DeviceContext first(CreateDC("recording", "A", nullptr, nullptr));
    DeviceContext second(CreateDC("recording", "B", nullptr, nullptr));
    EXPECT_EQ(recording.live_contexts(), 2);
    first = std::move(second);  // A is deleted, B is now held by first
    EXPECT_EQ(recording.live_contexts(), 1);
    EXPECT_FALSE(second);
    // The argument is evaluated first, so C exists before B is deleted: the count goes 1, 2, 1,
    // and the log has CreateDC ahead of DeleteDC.
    first.Reset(CreateDC("recording", "C", nullptr, nullptr));
    EXPECT_EQ(recording.live_contexts(), 1);
  }
  EXPECT_EQ(recording.live_contexts(), 0);
  // The last DeleteDC is for C at the end of the block; the moved-from owner is empty and adds
  // none.
  EXPECT_EQ(recording.Operations(),
            (Strings{"CreateDC", "CreateDC", "DeleteDC", "CreateDC", "DeleteDC", "DeleteDC"}));
}

TEST(RecordingDevice, RecordsArgumentsAndAlignmentInForce) {
  RecordingSetup setup;
  setup.horzres = 1000;
  setup.vertres = 2000;
  setup.horzsize = 80;
  setup.tm_height = 33;
  setup.tm_external_leading = 4;
  Recording recording(setup);
  DeviceContext dc(CreateDC("recording", "Kasa", nullptr, nullptr));
  ASSERT_TRUE(dc);
  EXPECT_EQ(recording.last_port(), "");
  DOCINFO info;
  info.lpszDocName = "Vexla";
  EXPECT_GT(StartDoc(dc.get(), &info), 0);
  EXPECT_NE(StartPage(dc.get()), 0);
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 1000);
  EXPECT_EQ(GetDeviceCaps(dc.get(), VERTRES), 2000);
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZSIZE), 80);
  TEXTMETRIC metrics;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &metrics));
  EXPECT_EQ(metrics.tmHeight, 33);
  EXPECT_EQ(metrics.tmExternalLeading, 4);
  // The setters return the previous setting, so this first call also shows that a new context
  // starts out OPAQUE.
  EXPECT_EQ(SetBkMode(dc.get(), TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc.get(), OPAQUE), TRANSPARENT);
  EXPECT_EQ(GetTextAlign(dc.get()), TA_LEFT | TA_TOP);
  EXPECT_TRUE(TextOut(dc.get(), 1, 2, "ab", 2));
  EXPECT_EQ(SetTextAlign(dc.get(), TA_CENTER | TA_BASELINE), TA_LEFT);
  // The length counts CP1250 bytes, not UTF-8 ones: two Polish letters and "c" make 3.
  EXPECT_TRUE(TextOut(dc.get(), 500, 70,
                      "\xB3\xB9"
                      "c",
                      3));
  EXPECT_TRUE(TextOut(dc.get(), 0, 0, "", 0));
  EXPECT_GE(EndPage(dc.get()), 0);
  EXPECT_GE(EndDoc(dc.get()), 0);

  EXPECT_EQ(recording.Operations(),
            (Strings{"CreateDC", "StartDoc", "StartPage", "GetDeviceCaps", "GetDeviceCaps",
                     "GetDeviceCaps", "GetTextMetrics", "SetBkMode", "SetBkMode", "GetTextAlign",
                     "TextOut", "SetTextAlign", "TextOut", "TextOut", "EndPage", "EndDoc"}));
  // Index 0 is CreateDC, so 1 is StartDoc, 3 the first GetDeviceCaps, 7 the first SetBkMode and 11
  // SetTextAlign, which is logged with the new alignment, not the one it returned.
  const auto& calls = recording.calls();
  EXPECT_EQ(calls[1].text, "Vexla");
  EXPECT_EQ(calls[3].value, HORZRES);
  EXPECT_EQ(calls[7].value, TRANSPARENT);
  EXPECT_EQ(calls[11].align, TA_CENTER | TA_BASELINE);
  auto draws = recording.TextOuts();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].x, 1);
  EXPECT_EQ(draws[0].y, 2);
  EXPECT_EQ(draws[0].align, TA_LEFT);
  EXPECT_EQ(draws[1].x, 500);
  EXPECT_EQ(draws[1].y, 70);
  EXPECT_EQ(draws[1].align, TA_CENTER | TA_BASELINE);
  EXPECT_EQ(recording.Texts(), (Strings{"ab",
                                        "\xB3\xB9"
                                        "c",
                                        ""}));
}

TEST(RecordingDevice, FailAtCountsCallsOverTheRecordingsLife) {
  Recording recording;
  // The number picks one call of that name, counted from 1, and the calls around it succeed:
  // below, "a" is drawn, "b" fails and "c" is drawn again.
  recording.FailAt("TextOut", 2);
  recording.FailAt("CreateDC", 2);
  recording.FailAt("StartDoc", 1);
  recording.FailAt("EndPage", 1);
  recording.FailAt("EndDoc", 1);
  recording.FailAt("StartPage", 1);
  recording.FailAt("GetTextMetrics", 1);
  DeviceContext dc(CreateDC("recording", "Kasa", "p1", nullptr));
  ASSERT_TRUE(dc);
  DOCINFO info;
  EXPECT_LE(StartDoc(dc.get(), &info), 0);
  EXPECT_EQ(StartPage(dc.get()), 0);
  TEXTMETRIC metrics;
  EXPECT_FALSE(GetTextMetrics(dc.get(), &metrics));
  EXPECT_TRUE(TextOut(dc.get(), 0, 0, "a", 1));
  EXPECT_FALSE(TextOut(dc.get(), 0, 0, "b", 1));
  EXPECT_TRUE(TextOut(dc.get(), 0, 0, "c", 1));
  EXPECT_LT(EndPage(dc.get()), 0);
  EXPECT_LT(EndDoc(dc.get()), 0);
  // Only the first EndDoc was set to fail. This one succeeds although StartDoc failed earlier, so
  // the device does not insist on an open document.
  EXPECT_GE(EndDoc(dc.get()), 0);
  EXPECT_EQ(CreateDC("recording", "Kasa", "p2", nullptr), nullptr);
  // The port is noted even when the CreateDC that named it fails.
  EXPECT_EQ(recording.last_port(), "p2");
  recording.Clear();
  EXPECT_TRUE(recording.calls().empty());
  // Counting goes on after Clear: this is the third CreateDC.
  DeviceContext third(CreateDC("recording", "Kasa", nullptr, nullptr));
  EXPECT_TRUE(third);
  // These are dc and third: the failed CreateDC left no context behind, and Clear empties the log
  // without touching the live count.
  EXPECT_EQ(recording.live_contexts(), 2);
  EXPECT_EQ(recording.Texts(), Strings{});
}

TEST(RecordingDevice, FailedCallsAreRecordedAndMarked) {
  Recording recording;
  recording.FailAt("TextOut", 1);
  DeviceContext dc(CreateDC("recording", "Kasa", nullptr, nullptr));
  EXPECT_FALSE(TextOut(dc.get(), 3, 4, "xyz", 3));
  auto draws = recording.TextOuts();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_TRUE(draws[0].failed);
  EXPECT_EQ(draws[0].text, "xyz");
}

TEST(RecordingDevice, ContextOutlivingTheRecordingStillWorks) {
  // A raw handle, declared outside the block so that it outlives the Recording; nothing deletes it
  // automatically, hence the DeleteDC at the end.
  HDC dc;
  {
    Recording recording;
    dc = CreateDC("recording", "Kasa", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
  }
  EXPECT_TRUE(TextOut(dc, 0, 0, "a", 1));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
}  // namespace vexla::platform
