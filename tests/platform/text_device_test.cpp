#include "platform/devices/text_device.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gdi.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using vexla::testing::ReadFile;
using vexla::testing::TempDir;
using vexla::testing::WriteFile;

class TextDeviceTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.file("out.txt");

  DeviceContext Open() { return DeviceContext(CreateDC("text", "Kasa", path_.c_str(), nullptr)); }
  static void Begin(HDC dc) {
    DOCINFO info;
    info.lpszDocName = "Vexla";
    ASSERT_GT(StartDoc(dc, &info), 0);
    ASSERT_NE(StartPage(dc), 0);
  }
  static void Draw(HDC dc, int x, int y, const std::string& text) {
    EXPECT_TRUE(TextOut(dc, x, y, text.data(), static_cast<int>(text.size())));
  }
};

TEST_F(TextDeviceTest, ReportsCellGeometry) {
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 80);
  EXPECT_EQ(GetDeviceCaps(dc.get(), VERTRES), 66);
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZSIZE), 203);
  TEXTMETRIC metrics;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &metrics));
  EXPECT_EQ(metrics.tmHeight, 1);
  EXPECT_EQ(metrics.tmExternalLeading, 0);
}

TEST_F(TextDeviceTest, LaysOutCellsAndWritesPagesAtEndDoc) {
  WriteFile(path_, "earlier\n");
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  EXPECT_EQ(ReadFile(path_), "earlier\n");  // opened for appending, not truncated
  Begin(dc.get());
  Draw(dc.get(), 2, 1, "abc   ");  // trailing spaces are not written
  Draw(dc.get(), 3, 1, "X");       // a later draw overwrites a cell
  Draw(dc.get(), -2, 3, "cut");    // cells left of column 0 are dropped
  SetTextAlign(dc.get(), TA_CENTER | TA_TOP);
  Draw(dc.get(), 40, 4,
       "\xA3\xF3"
       "d\x9F");                 // "Łódź" from column 38
  Draw(dc.get(), 0, 5, "abcd");  // from column -2, so "cd" at 0
  SetTextAlign(dc.get(), TA_LEFT);
  Draw(dc.get(), 78, 6, "beyond");    // nothing is clipped on the right
  Draw(dc.get(), 0, 7, "\x81|\x98");  // bytes without a character
  Draw(dc.get(), 5, 9, "");           // marks its row as drawn
  EXPECT_GE(EndPage(dc.get()), 0);
  ASSERT_NE(StartPage(dc.get()), 0);  // a page with nothing drawn
  EXPECT_GE(EndPage(dc.get()), 0);
  ASSERT_NE(StartPage(dc.get()), 0);
  Draw(dc.get(), 0, 2, "   ");  // spaces only: the page is that one row, empty
  EXPECT_GE(EndPage(dc.get()), 0);
  EXPECT_EQ(ReadFile(path_), "earlier\n");
  EXPECT_GE(EndDoc(dc.get()), 0);
  EXPECT_EQ(ReadFile(path_),
            "earlier\n"
            "  aXc\n"
            "\n"
            "t\n"
            "                                      \xC5\x81\xC3\xB3"
            "d\xC5\xBA\n"
            "cd\n" +
                std::string(78, ' ') +
                "beyond\n"
                "\xEF\xBF\xBD|\xEF\xBF\xBD\n"
                "\n"
                "\n"
                "\f\n"
                "\f\n"
                "\n"
                "\f\n");
}

TEST_F(TextDeviceTest, PortInCodePage1250NamesTheUtf8File) {
  // "/paragony-Łódź.txt" as the settings file holds it, and as the file system names it.
  const std::string port = dir_.path().string() +
                           "/paragony-\xA3\xF3"
                           "d\x9F.txt";
  const std::string file = dir_.file(
      "paragony-\xC5\x81\xC3\xB3"
      "d\xC5\xBA.txt");
  DeviceContext dc(CreateDC("text", "Kasa", port.c_str(), nullptr));
  ASSERT_TRUE(dc);
  Begin(dc.get());
  Draw(dc.get(), 0, 0, "x");
  ASSERT_GE(EndPage(dc.get()), 0);
  ASSERT_GE(EndDoc(dc.get()), 0);
  EXPECT_EQ(ReadFile(file), "x\n\f\n");
}

TEST_F(TextDeviceTest, SecondDocumentIsAppended) {
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  for (const char* text : {"one", "two"}) {
    Begin(dc.get());
    Draw(dc.get(), 0, 0, text);
    EXPECT_GE(EndPage(dc.get()), 0);
    EXPECT_GE(EndDoc(dc.get()), 0);
  }
  EXPECT_EQ(ReadFile(path_), "one\n\f\ntwo\n\f\n");
}

TEST_F(TextDeviceTest, DeletedBeforeEndDocDiscardsTheDocument) {
  {
    DeviceContext dc = Open();
    ASSERT_TRUE(dc);
    Begin(dc.get());
    Draw(dc.get(), 0, 0, "lost");
    EXPECT_GE(EndPage(dc.get()), 0);
  }
  EXPECT_EQ(ReadFile(path_), "");
}

TEST_F(TextDeviceTest, DrawingOutsideAPageFails) {
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  EXPECT_FALSE(TextOut(dc.get(), 0, 0, "x", 1));
  EXPECT_LT(EndPage(dc.get()), 0);
  EXPECT_LT(EndDoc(dc.get()), 0);
  EXPECT_EQ(StartPage(dc.get()), 0);
}

TEST_F(TextDeviceTest, PortThatCannotBeOpenedOrIsMissingFailsCreateDC) {
  std::string missing_folder = dir_.file("no-such-folder/out.txt");
  EXPECT_EQ(CreateDC("text", "Kasa", missing_folder.c_str(), nullptr), nullptr);
  EXPECT_EQ(CreateDC("text", "Kasa", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDC("TEXT", "Kasa", "", nullptr), nullptr);
}

TEST_F(TextDeviceTest, WriteErrorFailsEndDoc) {
  DeviceContext dc(CreateDC("text", "Kasa", "/dev/full", nullptr));
  ASSERT_TRUE(dc);
  Begin(dc.get());
  Draw(dc.get(), 0, 0, "x");
  EXPECT_GE(EndPage(dc.get()), 0);
  EXPECT_LT(EndDoc(dc.get()), 0);
}

TEST_F(TextDeviceTest, DashWritesToStandardOutput) {
  DeviceContext dc(CreateDC("text", "Kasa", "-", nullptr));
  ASSERT_TRUE(dc);
  ::testing::internal::CaptureStdout();
  Begin(dc.get());
  Draw(dc.get(), 1, 0, "\xB3\xB9ka");
  EXPECT_GE(EndDoc(dc.get()), 0);  // ends the open page too
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " \xC5\x82\xC4\x85ka\n\f\n");
}

}  // namespace
}  // namespace vexla::platform
