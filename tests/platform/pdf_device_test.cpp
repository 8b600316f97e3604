#include "platform/devices/pdf_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "platform/devices/page_shape.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/gdi.h"
#include "support/cupsd.h"
#include "support/device_helpers.h"
#include "support/fake_clock.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using vexla::testing::BeginDocument;
using vexla::testing::DrawLine;
using vexla::testing::FileCall;
using vexla::testing::FileFault;
using vexla::testing::FilesIn;
using vexla::testing::FixedClock;
using vexla::testing::PdfLayoutText;
using vexla::testing::ReadFile;
using vexla::testing::RunCommand;
using vexla::testing::ScopedClock;
using vexla::testing::ShellQuote;
using vexla::testing::TempDir;
using vexla::testing::WriteFile;

using vexla::testing::kCairoCharPoints;
using vexla::testing::kCairoMarginPoints;
constexpr double kA4WidthPoints = 595.276;
constexpr double kA4HeightPoints = 841.89;

TEST(MonoFontTest, AcceptsOnlyAMonospacedFace) {
  EXPECT_NE(MonoFont::Load(kCairoFontFamily, kCairoCharAdvanceUnits), nullptr);
  // Both resolve to proportional faces; the second through fontconfig's silent fallback.
  EXPECT_EQ(MonoFont::Load("DejaVu Sans", kCairoCharAdvanceUnits), nullptr);
  EXPECT_EQ(MonoFont::Load("No Such Family Vexla", kCairoCharAdvanceUnits), nullptr);
}

// The glyphs a font tabulated per CP1250 byte are cairo's, placed where cairo places them,
// to the last bit: every byte alone, all of them in a row, and texts of the lengths lines
// have.
TEST(MonoFontTest, LaysOutCp1250TextsExactlyAsCairoDoes) {
  for (int advance : {kCairoCharAdvanceUnits, 22, 19}) {
    SCOPED_TRACE(advance);
    std::unique_ptr<MonoFont> font = MonoFont::Load(kCairoFontFamily, advance);
    ASSERT_NE(font, nullptr);
    std::vector<std::string> texts;
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
      texts.emplace_back(1, static_cast<char>(byte));
      all += static_cast<char>(byte);
    }
    texts.push_back(all);
    unsigned seed = 12345;
    for (int length : {2, 16, 40, 48, 80}) {
      std::string text;
      for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>((seed >> 16) & 0xFF);
      }
      texts.push_back(text);
    }
    for (const std::string& text : texts) {
      std::vector<cairo_glyph_t> glyphs;
      std::vector<cairo_text_cluster_t> clusters;
      double width = -1;
      ASSERT_TRUE(font->LayOut(text, glyphs, clusters, width));

      const std::string utf8 = Cp1250ToUtf8(text);
      cairo_glyph_t* cairo_glyphs = nullptr;
      int glyph_count = 0;
      cairo_text_cluster_t* cairo_clusters = nullptr;
      int cluster_count = 0;
      cairo_text_cluster_flags_t flags{};
      ASSERT_EQ(cairo_scaled_font_text_to_glyphs(font->scaled(), 0, 0, utf8.data(),
                                                 static_cast<int>(utf8.size()), &cairo_glyphs,
                                                 &glyph_count, &cairo_clusters, &cluster_count,
                                                 &flags),
                CAIRO_STATUS_SUCCESS);
      double cairo_width = 0;
      if (glyph_count > 0) {
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font->scaled(), cairo_glyphs, glyph_count, &extents);
        cairo_width = extents.x_advance;
      }
      ASSERT_EQ(glyphs.size(), static_cast<std::size_t>(glyph_count));
      ASSERT_EQ(clusters.size(), static_cast<std::size_t>(cluster_count));
      for (int i = 0; i < glyph_count; ++i) {
        EXPECT_EQ(glyphs[i].index, cairo_glyphs[i].index);
        EXPECT_EQ(glyphs[i].x, cairo_glyphs[i].x);
        EXPECT_EQ(glyphs[i].y, cairo_glyphs[i].y);
        EXPECT_EQ(clusters[i].num_bytes, cairo_clusters[i].num_bytes);
        EXPECT_EQ(clusters[i].num_glyphs, cairo_clusters[i].num_glyphs);
      }
      EXPECT_EQ(width, cairo_width);
      EXPECT_EQ(flags, 0);
      cairo_glyph_free(cairo_glyphs);
      cairo_text_cluster_free(cairo_clusters);
    }
  }
}

class PdfDeviceTest : public ::testing::Test {
 protected:
  DeviceContext Open(const std::string& port) {
    return DeviceContext(CreateDC("pdf", "Kasa", port.c_str(), nullptr));
  }
  static std::string Text(const std::string& pdf) {
    return PdfLayoutText(pdf, kCairoCharPoints, kCairoMarginPoints, kA4WidthPoints,
                         kA4HeightPoints);
  }

  TempDir dir_;
  FixedClock clock_ = FixedClock::AtLocal(2024, 3, 5, 14, 7, 9);
  ScopedClock scoped_clock_{clock_};
};

TEST_F(PdfDeviceTest, ReportsTheA4PageAndTheFontsMetrics) {
  DeviceContext dc = Open(dir_.file("out.pdf"));
  ASSERT_TRUE(dc);
  // A4 (2480 x 3508 units at 300 per inch) less a tenth of an inch on every side.
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 2420);
  EXPECT_EQ(GetDeviceCaps(dc.get(), VERTRES), 3448);
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZSIZE), 204);
  EXPECT_EQ(GetDeviceCaps(dc.get(), VERTSIZE), 291);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  EXPECT_EQ(tm.tmAveCharWidth, 25);
  // DejaVu Sans Mono: ascender 0.928 em, descender 0.236 em, advance 0.602 em.
  EXPECT_EQ(tm.tmAscent, 39);
  EXPECT_EQ(tm.tmDescent, 10);
  EXPECT_EQ(tm.tmHeight, 49);
  EXPECT_EQ(tm.tmExternalLeading, 0);

  ASSERT_TRUE(BeginDocument(dc.get()));
  ASSERT_TRUE(DrawLine(dc.get(), 0, "Kasa 1"));
  ASSERT_GE(EndPage(dc.get()), 0);
  ASSERT_GE(EndDoc(dc.get()), 0);
  std::string info = RunCommand("pdfinfo " + ShellQuote(dir_.file("out.pdf")));
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Vexla"), std::string::npos) << info;
}

// The same drawing, in character cells on the text device and in device units on the PDF
// page, gives the same rows: the text device's file and pdftotext of the PDF.
TEST_F(PdfDeviceTest, LaysOutTextAsTheTextDeviceDoes) {
  struct Draw {
    int column;
    int row;
    unsigned align;
    const char* text;
  };
  // Centred texts have even lengths: the text device centres on whole cells.
  const std::vector<std::vector<Draw>> pages = {
      {
          {0, 0, TA_LEFT | TA_TOP, "PARAGON FISKALNY"},
          {4, 1, TA_LEFT | TA_BASELINE,
           "Chleb \xB3\xB9"
           "ka"},
          {40, 3, TA_RIGHT | TA_BOTTOM, "12,30 A"},
          {20, 4, TA_CENTER | TA_TOP,
           "\xA3\xF3"
           "d\x9F"
           " \x8C"
           "wi"},
          {0, 5, TA_LEFT | TA_TOP, "bajt \x81 nieznany, a dalej tekst"},
          {0, 6, TA_LEFT | TA_TOP, "0123456789012345678901234567890123456789"},
      },
      {
          {2, 2, TA_LEFT | TA_TOP, "druga strona"},
      },
  };
  DeviceContext pdf = Open(dir_.file("out.pdf"));
  std::string text_file = dir_.file("out.txt");
  DeviceContext text(CreateDC("text", "Kasa", text_file.c_str(), nullptr));
  ASSERT_TRUE(pdf && text);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(pdf.get(), &tm));
  DOCINFO info;
  ASSERT_GT(StartDoc(pdf.get(), &info), 0);
  ASSERT_GT(StartDoc(text.get(), &info), 0);
  for (const auto& page : pages) {
    ASSERT_NE(StartPage(pdf.get()), 0);
    ASSERT_NE(StartPage(text.get()), 0);
    for (const Draw& draw : page) {
      int length = static_cast<int>(std::string(draw.text).size());
      int y = draw.row * tm.tmHeight;
      if ((draw.align & TA_BASELINE) == TA_BASELINE) {
        y += tm.tmAscent;
      } else if ((draw.align & TA_BOTTOM) != 0) {
        y += tm.tmHeight;
      }
      SetTextAlign(pdf.get(), draw.align);
      EXPECT_TRUE(TextOut(pdf.get(), draw.column * tm.tmAveCharWidth, y, draw.text, length));
      SetTextAlign(text.get(), draw.align & TA_CENTER);
      EXPECT_TRUE(TextOut(text.get(), draw.column, draw.row, draw.text, length));
    }
    ASSERT_GE(EndPage(pdf.get()), 0);
    ASSERT_GE(EndPage(text.get()), 0);
  }
  ASSERT_GE(EndDoc(pdf.get()), 0);
  ASSERT_GE(EndDoc(text.get()), 0);

  std::string expected = ReadFile(text_file);
  // pdftotext ends a page with a form feed, the text device with a form-feed line.
  for (std::size_t at; (at = expected.find("\f\n")) != std::string::npos;) {
    expected.erase(at + 1, 1);
  }
  ASSERT_NE(expected.find("\xEF\xBF\xBD nieznany, a dalej tekst"), std::string::npos);
  EXPECT_EQ(Text(dir_.file("out.pdf")), expected);
}

// Word boxes as pdftotext -bbox gives them, in device units of the printable area.
struct WordBox {
  double left, top, right, bottom;
};
std::map<std::string, WordBox> WordBoxes(const std::string& pdf) {
  std::map<std::string, WordBox> boxes;
  std::string xml = RunCommand("pdftotext -bbox " + ShellQuote(pdf) + " -");
  std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
      "([^<]*)</word>");
  auto units = [](const std::string& points) {
    return std::stod(points) * kCairoUnitsPerInch / 72.0 - kCairoMarginUnits;
  };
  for (std::sregex_iterator it(xml.begin(), xml.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    boxes[m[5]] = WordBox{units(m[1]), units(m[2]), units(m[3]), units(m[4])};
  }
  return boxes;
}

TEST_F(PdfDeviceTest, PlacesTextByItsAlignmentFlags) {
  DeviceContext dc = Open(dir_.file("out.pdf"));
  ASSERT_TRUE(dc);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  // Every word's cell has its top at 490: the y given names the cell's top, its baseline
  // or its bottom as the flags say.
  const int top = 490;
  struct Case {
    unsigned align;
    int x;
    int y;
    const char* word;
  };
  const Case cases[] = {
      {TA_LEFT | TA_TOP, 100, top, "lewy"},
      {TA_RIGHT | TA_BASELINE, 1000, top + tm.tmAscent, "prawy"},
      {TA_CENTER | TA_BOTTOM, 1500, top + tm.tmHeight, "srodek"},
  };
  ASSERT_TRUE(BeginDocument(dc.get()));
  for (const Case& c : cases) {
    SetTextAlign(dc.get(), c.align);
    ASSERT_TRUE(TextOut(dc.get(), c.x, c.y, c.word, static_cast<int>(std::strlen(c.word))));
  }
  ASSERT_GE(EndDoc(dc.get()), 0);

  std::map<std::string, WordBox> boxes = WordBoxes(dir_.file("out.pdf"));
  ASSERT_EQ(boxes.size(), 3u);
  const double width_of_6 = 6 * tm.tmAveCharWidth;
  EXPECT_NEAR(boxes["lewy"].left, 100, 0.1);
  EXPECT_NEAR(boxes["prawy"].right, 1000, 0.1);
  EXPECT_NEAR(boxes["srodek"].left, 1500 - width_of_6 / 2, 0.1);
  EXPECT_NEAR(boxes["srodek"].right, 1500 + width_of_6 / 2, 0.1);
  // The cell is the font's real ascent and descent rounded up: within a unit of its top.
  EXPECT_NEAR(boxes["lewy"].top, top, 1.0);
  EXPECT_NEAR(boxes["prawy"].top, boxes["lewy"].top, 0.05);
  EXPECT_NEAR(boxes["srodek"].top, boxes["lewy"].top, 0.05);
}

TEST_F(PdfDeviceTest, FolderReceivesNumberedDocumentsAtEndDocOnly) {
  WriteFile(dir_.file("vexla-20240305-140709-001.pdf"), "earlier");
  for (const char* expected : {"vexla-20240305-140709-002.pdf", "vexla-20240305-140709-003.pdf"}) {
    DeviceContext dc = Open(dir_.path().string());
    ASSERT_TRUE(dc);
    ASSERT_TRUE(BeginDocument(dc.get()));
    ASSERT_TRUE(DrawLine(dc.get(), 0, expected));
    ASSERT_GE(EndPage(dc.get()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.file(expected)));
    ASSERT_GE(EndDoc(dc.get()), 0);
    EXPECT_EQ(Text(dir_.file(expected)), std::string(expected) + "\n\f");
  }
  EXPECT_EQ(ReadFile(dir_.file("vexla-20240305-140709-001.pdf")), "earlier");
  EXPECT_EQ(FilesIn(dir_).size(), 3u);
}

TEST_F(PdfDeviceTest, DocumentNotEndedLeavesNothing) {
  for (const std::string& port : {dir_.path().string(), dir_.file("out.pdf")}) {
    SCOPED_TRACE(port);
    DeviceContext dc = Open(port);
    ASSERT_TRUE(dc);
    ASSERT_TRUE(BeginDocument(dc.get()));
    ASSERT_TRUE(DrawLine(dc.get(), 0, "Kasa 1"));
    ASSERT_GE(EndPage(dc.get()), 0);
    dc.Reset();
    EXPECT_EQ(FilesIn(dir_), std::set<std::string>{});
  }
}

// Every failing step of writing and publishing fails EndDoc, leaves no file at all (no
// temporary, no place-holder under a journal name) and says what failed.
TEST_F(PdfDeviceTest, FailedWriteFailsEndDocLeavesNothingAndSaysWhy) {
  struct Case {
    bool journal;
    FileCall call;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {true, FileCall::kWrite, ENOSPC, "cannot write"},
      {true, FileCall::kFsync, EIO, "cannot flush"},
      {true, FileCall::kLink, EIO, "cannot publish"},
      {true, FileCall::kOpen, EACCES, "cannot create a file in"},
      {false, FileCall::kWrite, ENOSPC, "cannot write"},
      {false, FileCall::kFsync, EIO, "cannot flush"},
      {false, FileCall::kRename, EIO, "cannot replace"},
      {false, FileCall::kOpen, EACCES, "cannot create a file in"},
  };
  for (const Case& c : cases) {
    const std::string port = c.journal ? dir_.path().string() : dir_.file("out.pdf");
    SCOPED_TRACE(port + " " + vexla::testing::FileCallName(c.call));
    DeviceContext dc = Open(port);
    ASSERT_TRUE(dc);
    ClearError();
    // The open that fails is the temporary file's, at StartDoc.
    FileFault fault(c.call, 1, c.error);
    bool drawn = BeginDocument(dc.get()) && DrawLine(dc.get(), 0, "Kasa 1") && EndPage(dc.get()) >= 0;
    bool ended = drawn && EndDoc(dc.get()) >= 0;
    EXPECT_FALSE(ended);
    EXPECT_TRUE(fault.fired());
    dc.Reset();
    EXPECT_EQ(FilesIn(dir_), std::set<std::string>{});
    EXPECT_EQ(LastError().code, ErrorCode::kPrinter);
    EXPECT_NE(LastError().text.find(c.reason), std::string::npos) << LastError().text;
    EXPECT_NE(LastError().text.find(std::strerror(c.error)), std::string::npos) << LastError().text;
  }
}

// Journal numbers go on from the last one this process used within the second, and a name
// taken meanwhile by anyone else is skipped, never replaced.
TEST_F(PdfDeviceTest, JournalNumbersGoOnFromTheLastAndNeverReplaceAFile) {
  auto print = [&](const char* text) {
    DeviceContext dc = Open(dir_.path().string());
    return dc && BeginDocument(dc.get()) && DrawLine(dc.get(), 0, text) && EndDoc(dc.get()) >= 0;
  };
  ASSERT_TRUE(print("pierwszy"));
  std::filesystem::remove(dir_.file("vexla-20240305-140709-001.pdf"));
  WriteFile(dir_.file("vexla-20240305-140709-003.pdf"), "someone else's");
  ASSERT_TRUE(print("drugi"));
  ASSERT_TRUE(print("trzeci"));
  EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"vexla-20240305-140709-002.pdf",
                                                   "vexla-20240305-140709-003.pdf",
                                                   "vexla-20240305-140709-004.pdf"}));
  EXPECT_EQ(Text(dir_.file("vexla-20240305-140709-002.pdf")), "drugi\n\f");
  EXPECT_EQ(ReadFile(dir_.file("vexla-20240305-140709-003.pdf")), "someone else's");
  EXPECT_EQ(Text(dir_.file("vexla-20240305-140709-004.pdf")), "trzeci\n\f");
}

// A temporary file is stale when no writer holds it locked and it is older than a minute:
// the first device on a folder removes such files, and only those.
TEST_F(PdfDeviceTest, RemovesTheTemporariesOfKilledWritersOnly) {
  TempDir journal;
  const std::string killed = journal.file(".vexla-4000001-7.tmp");
  const std::string fresh = journal.file(".vexla-4000001-8.tmp");
  const std::string locked = journal.file(".vexla-4000002-1.tmp");
  const std::string other = journal.file("vexla-notes.tmp");
  for (const std::string& path : {killed, fresh, locked, other}) WriteFile(path, "%PDF-1.5");
  const auto an_hour_ago = std::filesystem::last_write_time(killed) - std::chrono::hours(1);
  for (const std::string& path : {killed, locked, other}) {
    std::filesystem::last_write_time(path, an_hour_ago);
  }
  int writer = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);

  DeviceContext dc(CreateDC("pdf", "Kasa", journal.path().c_str(), nullptr));
  ASSERT_TRUE(dc);
  close(writer);
  EXPECT_EQ(FilesIn(journal), (std::set<std::string>{".vexla-4000001-8.tmp",
                                                     ".vexla-4000002-1.tmp", "vexla-notes.tmp"}));
}

// On a roll the font holds the roll's columns, the page is as long as what was printed (no
// page break where an A4 sheet would end) and the text stands where it stands on A4.
TEST_F(PdfDeviceTest, RollPageIsAsLongAsThePrintout) {
  struct Case {
    const char* device;
    int lines;
    double width_points;
    int advance;  // a roll's printable width in units, by its columns
  };
  const Case cases[] = {
      {"Kasa 80mm", 3, 226.772, (945 - 60) / 40},
      {"58mm/32", 120, 164.409, (685 - 60) / 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string out = dir_.file("roll.pdf");
    DeviceContext dc(CreateDC("pdf", c.device, out.c_str(), nullptr));
    ASSERT_TRUE(dc);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
    EXPECT_EQ(tm.tmAveCharWidth, c.advance);
    EXPECT_EQ(GetDeviceCaps(dc.get(), VERTRES), kRollPrintableUnits);
    std::vector<std::string> lines;
    std::string expected;
    for (int i = 0; i < c.lines; ++i) {
      lines.push_back("wiersz " + std::to_string(i + 1));
      expected += lines.back() + "\n";
    }
    ASSERT_TRUE(vexla::testing::PrintDocument(dc.get(), lines));
    const int line_height = tm.tmHeight + tm.tmExternalLeading;
    const auto sizes = vexla::testing::PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].width, c.width_points, 0.01);
    // The last line's cell ends the printout; the margin follows it.
    const int height_units = (c.lines - 1) * line_height + tm.tmHeight + 2 * kCairoMarginUnits;
    EXPECT_NEAR(sizes[0].height, height_units * 72.0 / kCairoUnitsPerInch, 0.01);
    EXPECT_EQ(PdfLayoutText(out, c.advance * 72.0 / kCairoUnitsPerInch, kCairoMarginPoints,
                            sizes[0].width, sizes[0].height),
              expected + "\f");
  }
}

// qpdf's check of the file's structure, its cross-reference table and its streams.
void ExpectValidPdf(const std::string& pdf) {
  int status = -1;
  std::string report = RunCommand("qpdf --check " + ShellQuote(pdf) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("No syntax or stream encoding errors"), std::string::npos) << report;
}

// Every CP1250 character from the space up comes back out of the file as the character it
// was printed as (the undefined bytes as U+FFFD, as they were drawn): the codes shown, the
// glyphs they stand for and the ToUnicode map agree.
TEST_F(PdfDeviceTest, EveryCp1250CharacterComesBackOutOfTheFile) {
  DeviceContext dc = Open(dir_.file("out.pdf"));
  ASSERT_TRUE(dc);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  ASSERT_TRUE(BeginDocument(dc.get()));
  std::string expected;
  // Lines of 32 characters, each between two bars so that no blank begins or ends a line.
  for (int first = 0x20, row = 0; first < 0x100; first += 32, ++row) {
    std::string line = "|";
    for (int byte = first; byte < first + 32; ++byte) {
      // DEL and the soft hyphen are not drawn characters; a bar keeps the columns.
      line += static_cast<char>(byte);
    }
    line += '|';
    ASSERT_TRUE(DrawLine(dc.get(), row * tm.tmHeight, line));
    expected += Cp1250ToUtf8(line) + "\n";
  }
  ASSERT_GE(EndDoc(dc.get()), 0);
  ExpectValidPdf(dir_.file("out.pdf"));
  std::string text = Text(dir_.file("out.pdf"));
  // pdftotext writes the no-break space as a space.
  for (std::size_t at; (at = expected.find("\xC2\xA0")) != std::string::npos;) {
    expected.erase(at, 1);
    expected[at] = ' ';
  }
  EXPECT_EQ(text, expected + "\f");
}

// A roll's printout too long for one page goes on on pages of their own lengths; a page on
// which nothing was drawn is one line long, and a document ended without a page has one.
TEST_F(PdfDeviceTest, RollDocumentOfPagesOfTheirOwnLengthsWithAnEmptyOne) {
  const std::string out = dir_.file("roll.pdf");
  DeviceContext dc(CreateDC("pdf", "Kasa 80mm", out.c_str(), nullptr));
  ASSERT_TRUE(dc);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  const int line_height = tm.tmHeight + tm.tmExternalLeading;
  const int full_page_lines = GetDeviceCaps(dc.get(), VERTRES) / line_height;
  const std::vector<int> lines_per_page = {full_page_lines, 0, 2};
  DOCINFO info;
  info.lpszDocName = "Vexla";
  ASSERT_GT(StartDoc(dc.get(), &info), 0);
  std::string expected;
  int line = 0;
  for (int lines : lines_per_page) {
    ASSERT_GT(StartPage(dc.get()), 0);
    for (int i = 0; i < lines; ++i) {
      const std::string text = "wiersz " + std::to_string(++line) + " \xB3\xB9ka";
      ASSERT_TRUE(DrawLine(dc.get(), i * line_height, text));
      expected += Cp1250ToUtf8(text) + "\n";
    }
    ASSERT_GT(EndPage(dc.get()), 0);
    expected += "\f";
  }
  ASSERT_GT(EndDoc(dc.get()), 0);
  ExpectValidPdf(out);

  const auto sizes = vexla::testing::PdfPageSizes(out);
  ASSERT_EQ(sizes.size(), lines_per_page.size());
  for (std::size_t page = 0; page < sizes.size(); ++page) {
    SCOPED_TRACE(page);
    const int lines = std::max(lines_per_page[page], 1);
    const int height_units = (lines - 1) * line_height + tm.tmHeight + 2 * kCairoMarginUnits;
    EXPECT_NEAR(sizes[page].height, height_units * 72.0 / kCairoUnitsPerInch, 0.01);
  }
  EXPECT_EQ(PdfLayoutText(out, tm.tmAveCharWidth * 72.0 / kCairoUnitsPerInch,
                          kCairoMarginPoints, sizes[0].width, sizes[0].height),
            expected);

  DeviceContext empty(CreateDC("pdf", "Kasa 80mm", dir_.file("empty.pdf").c_str(), nullptr));
  ASSERT_TRUE(empty);
  ASSERT_GT(StartDoc(empty.get(), &info), 0);
  ASSERT_GT(EndDoc(empty.get()), 0);
  ExpectValidPdf(dir_.file("empty.pdf"));
  const auto empty_sizes = vexla::testing::PdfPageSizes(dir_.file("empty.pdf"));
  ASSERT_EQ(empty_sizes.size(), 1u);
  EXPECT_NEAR(empty_sizes[0].height, sizes[1].height, 0.01);
}

TEST_F(PdfDeviceTest, PageSizeWordsOfTheDeviceName) {
  struct Case {
    const char* device;
    bool accepted;
    bool roll;
    double width_mm;
    int columns;
  };
  const Case cases[] = {
      {"Kasa", true, false, 210, 40},          {"Kasa a4", true, false, 210, 40},
      {"Kasa 80mm", true, true, 80, 40},       {"58MM", true, true, 58, 40},
      {"Kasa  80mm/48 ", true, true, 80, 48},  {"Drukarka 2", true, false, 210, 40},
      {"Kasa 300mm", false, false, 0, 0},      {"Kasa 29mm", false, false, 0, 0},
      {"Kasa 80mm/", false, false, 0, 0},      {"Kasa 80mm/10", false, false, 0, 0},
      {"Kasa 80 mm", true, false, 210, 40},    {"Kasa 8.5mm", false, false, 0, 0},
      {"Kasa 80mmx", false, false, 0, 0},      {"", true, false, 210, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::optional<PageShape> shape = PageShapeOfDevice(c.device);
    ASSERT_EQ(shape.has_value(), c.accepted);
    if (!shape) {
      ClearError();
      EXPECT_EQ(CreateDC("pdf", c.device, dir_.file("out.pdf").c_str(), nullptr), nullptr);
      EXPECT_EQ(LastError().code, ErrorCode::kPrinter);
      EXPECT_NE(LastError().text.find("page size not understood"), std::string::npos);
      continue;
    }
    EXPECT_EQ(shape->roll, c.roll);
    EXPECT_EQ(shape->size.width_mm, c.width_mm);
    EXPECT_EQ(shape->columns, c.columns);
  }
}

TEST_F(PdfDeviceTest, PortMustBeAFolderOrAFileInOne) {
  EXPECT_EQ(CreateDC("pdf", "Kasa", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDC("pdf", "Kasa", "", nullptr), nullptr);
  EXPECT_EQ(Open(dir_.file("missing/out.pdf")).get(), nullptr);
  WriteFile(dir_.file("out.pdf"), "earlier");
  DeviceContext dc = Open(dir_.file("out.pdf"));
  ASSERT_TRUE(dc);
  ASSERT_TRUE(BeginDocument(dc.get()));
  ASSERT_TRUE(DrawLine(dc.get(), 0, "Kasa 1"));
  ASSERT_GE(EndDoc(dc.get()), 0);  // ends the open page as well
  EXPECT_EQ(Text(dir_.file("out.pdf")), "Kasa 1\n\f");
}

}  // namespace
}  // namespace vexla::platform
