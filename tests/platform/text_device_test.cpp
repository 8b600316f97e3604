#include "platform/devices/text_device.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/gdi.h"
#include "support/file_faults.h"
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

// A printout that cannot be written whole leaves the paper file as it was, and says which
// file and why.
TEST_F(TextDeviceTest, FailedWriteLeavesThePaperAsItWas) {
  WriteFile(path_, "earlier receipt\n\f\n");
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  Begin(dc.get());
  Draw(dc.get(), 0, 0, "PARAGON NR. 1/7");
  Draw(dc.get(), 0, 1, "Chleb 2 x 4.50");
  ClearError();
  {
    vexla::testing::ShortWrites short_writes(4);
    vexla::testing::FileFault full(vexla::testing::FileCall::kWrite, 2, ENOSPC);
    EXPECT_LT(EndDoc(dc.get()), 0);
    EXPECT_TRUE(full.fired());
  }
  EXPECT_EQ(ReadFile(path_), "earlier receipt\n\f\n");
  EXPECT_EQ(LastError().code, ErrorCode::kPrinter);
  EXPECT_NE(LastError().text.find(path_), std::string::npos) << LastError().text;
  EXPECT_NE(LastError().text.find(std::strerror(ENOSPC)), std::string::npos) << LastError().text;
}

TEST_F(TextDeviceTest, PortThatCannotBeOpenedNamesItsFileAndError) {
  const std::string missing_folder = dir_.file("no-such-folder/out.txt");
  ClearError();
  EXPECT_EQ(CreateDC("text", "Kasa", missing_folder.c_str(), nullptr), nullptr);
  EXPECT_NE(LastError().text.find(missing_folder + ": " + std::strerror(ENOENT)), std::string::npos)
      << LastError().text;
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

// One step of a drawing: a page starts or ends, the alignment changes, or text is drawn.
struct Step {
  enum Kind { kStartPage, kEndPage, kAlign, kDraw } kind;
  int x = 0;
  int y = 0;
  std::string text;
  unsigned align = TA_LEFT;
};

Step At(int x, int y, std::string text) { return {Step::kDraw, x, y, std::move(text), TA_LEFT}; }
Step Align(unsigned align) { return {Step::kAlign, 0, 0, "", align}; }
const Step kStartPage{Step::kStartPage, 0, 0, "", TA_LEFT};
const Step kEndPage{Step::kEndPage, 0, 0, "", TA_LEFT};

// The page as a plain model of cells: a map of the rows drawn, each cell written on its own,
// every byte converted by iconv. What the device writes must be exactly this.
class ModelPage {
 public:
  ModelPage() : cd_(iconv_open("UTF-8", "CP1250")) {}
  ~ModelPage() { iconv_close(cd_); }
  ModelPage(const ModelPage&) = delete;
  ModelPage& operator=(const ModelPage&) = delete;

  std::string Document(const std::vector<Step>& steps) {
    std::string document;
    unsigned align = TA_LEFT;
    bool open = true;  // the document begins with its first page open
    rows_.clear();
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kStartPage:
          if (!open) rows_.clear();
          open = true;
          break;
        case Step::kEndPage:
          if (open) EndPage(document);
          open = false;
          break;
        case Step::kAlign:
          align = step.align;
          break;
        case Step::kDraw:
          if (open) Draw(step, align);
          break;
      }
    }
    if (open) EndPage(document);
    return document;
  }

 private:
  void Draw(const Step& step, unsigned align) {
    if (step.y < 0 || step.y > (1 << 16)) return;
    std::string& row = rows_[step.y];
    const long long length = static_cast<long long>(step.text.size());
    long long start = step.x;
    if ((align & TA_CENTER) == TA_CENTER) start -= length / 2;
    if ((align & TA_CENTER) == TA_RIGHT) start -= length;
    for (long long i = 0; i < length; ++i) {
      const long long column = start + i;
      if (column < 0 || column > (1 << 16)) continue;
      if (row.size() <= static_cast<std::size_t>(column)) row.resize(column + 1, ' ');
      row[column] = step.text[i];
    }
  }

  void EndPage(std::string& document) {
    if (!rows_.empty()) {
      for (int y = rows_.begin()->first; y <= rows_.rbegin()->first; ++y) {
        std::string row = rows_.count(y) != 0 ? rows_[y] : "";
        while (!row.empty() && row.back() == ' ') row.pop_back();
        for (char c : row) document += Utf8Of(c);
        document += '\n';
      }
    }
    document += "\f\n";
    rows_.clear();
  }

  std::string Utf8Of(char c) {
    char in[1] = {c};
    char out[8];
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return "\xEF\xBF\xBD";  // bytes without a character
    }
    return std::string(out, out_ptr);
  }

  iconv_t cd_;
  std::map<int, std::string> rows_;
};

class TextDeviceModelTest : public TextDeviceTest {
 protected:
  // The document the device writes for the steps, the first page started by Begin.
  std::string Printed(const std::vector<Step>& steps) {
    std::remove(path_.c_str());
    DeviceContext dc = Open();
    Begin(dc.get());
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kStartPage:
          StartPage(dc.get());
          break;
        case Step::kEndPage:
          EndPage(dc.get());
          break;
        case Step::kAlign:
          SetTextAlign(dc.get(), step.align);
          break;
        case Step::kDraw:
          TextOut(dc.get(), step.x, step.y, step.text.data(), static_cast<int>(step.text.size()));
          break;
      }
    }
    EXPECT_GE(EndDoc(dc.get()), 0);
    return ReadFile(path_);
  }

  ModelPage model_;
};

std::string EveryByte() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

TEST_F(TextDeviceModelTest, AwkwardDrawingsWriteWhatTheCellModelWrites) {
  const int far = 1 << 16;
  const std::vector<std::vector<Step>> cases = {
      // overprinting: shorter, longer and emphasised (three times the same) text
      {At(0, 0, "abcdef"), At(2, 0, "XY"), At(4, 0, "12345678"), At(0, 1, "bold"),
       At(0, 1, "bold"), At(0, 1, "bold")},
      // spaces drawn over text and text over spaces; a row of spaces only is empty
      {At(0, 0, "abc   def"), At(6, 0, "   "), At(0, 1, "xyz"), At(0, 1, "      "),
       At(3, 2, "  q  ")},
      // centred and right-aligned text, odd and even lengths, over the left edge
      {Align(TA_CENTER), At(40, 0, "odd"), At(40, 1, "even"), At(1, 2, "cutleft"),
       Align(TA_RIGHT), At(80, 3, "right"), At(3, 4, "overleft"), Align(4),
       At(5, 5, "flag 4 is left")},
      // columns past the width and at the far edge of what is kept
      {At(78, 0, "beyond"), At(125, 1, "the 130 column line"), At(far - 3, 2, "edge"),
       At(far + 1, 3, "gone"), At(-5, 4, "neg"), At(-10, 5, "short")},
      // gaps and rows drawn out of order; an empty text marks its row
      {At(0, 5, "five"), At(0, 2, "two"), At(3, 9, ""), At(0, 7, "seven")},
      // rows past the page, at the last row kept and beyond it
      {At(0, 65, "last"), At(0, 66, "past"), At(0, 100, "far"), At(0, -1, "above"),
       At(0, far + 1, "gone")},
      {At(0, far, "the last row kept")},
      // control characters and every byte of the code page, with trailing spaces after them
      {At(0, 0, std::string("\t\r\n\f\0 \x7F  ", 9)), At(0, 1, EveryByte()),
       At(10, 2, "\x81\x83\x88\x90\x98   "), At(0, 3, std::string(3, '\0'))},
      // pages: an empty one, one ended twice, drawing between pages is refused
      {At(0, 0, "one"), kEndPage, kStartPage, kEndPage, At(0, 0, "between"), kEndPage,
       kStartPage, At(0, 3, "\xA3\xF3" "d\x9F"), kEndPage, kStartPage, At(0, 1, "open")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Printed(cases[i]), model_.Document(cases[i])) << "case " << i;
  }
}

TEST_F(TextDeviceModelTest, RandomDrawingsWriteWhatTheCellModelWrites) {
  std::mt19937 random(20261223);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  for (int round = 0; round < 200; ++round) {
    std::vector<Step> steps;
    for (int n = pick(0, 30); n > 0; --n) {
      const int what = pick(0, 19);
      if (what == 0) {
        steps.push_back(kEndPage);
      } else if (what == 1) {
        steps.push_back(kStartPage);
      } else if (what == 2) {
        steps.push_back(Align(static_cast<unsigned>(pick(0, 7))));
      } else {
        std::string text;
        for (int length = pick(0, 24); length > 0; --length) {
          // mostly letters and spaces, sometimes any byte
          text += pick(0, 3) == 0 ? static_cast<char>(pick(0, 255)) : " abc\xB3\xB9"[pick(0, 5)];
        }
        steps.push_back(At(pick(-30, 150), pick(-2, 70), text));
      }
    }
    ASSERT_EQ(Printed(steps), model_.Document(steps)) << "round " << round;
  }
}

}  // namespace
}  // namespace vexla::platform
