#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/printer.h"
#include "printer_fixture.h"
#include "support/temp_dir.h"

namespace vexla::printer {
namespace {

using Strings = std::vector<std::string>;

std::string Spaces(std::size_t n) {
  return std::string(n, ' ');
}
// The letters differ by position, so text cut at the wrong end or length does not match.
std::string Letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST_F(PrinterTest, CentresWithinTheReceiptWidth) {
  const std::string kSame = "(same)";
  struct Case {
    int16_t szerokosc;
    std::string text;
    std::string centred;  // the buffer afterwards
    std::string drawn;    // the line printed, or kSame for the buffer itself
  };
  const Case cases[] = {
      {40, "abc", Spaces(18) + "abc", kSame},
      {40, Letters(10), Spaces(15) + Letters(10), kSame},
      {40, "   abc  ", Spaces(18) + "abc", kSame},
      {40, Letters(40), Letters(40), kSame},
      {40, Letters(39), Letters(39), kSame},
      {40, Letters(38), Spaces(1).append(Letters(38)), kSame},
      {40, Letters(41), Letters(39), kSame},
      {40, Spaces(2).append(Letters(60)).append("  "), Letters(39), kSame},
      {40, "", Spaces(20), ""},
      {40, "     ", Spaces(20), ""},
      {39, " ", Spaces(19), ""},
      {41, "ab", Spaces(19) + "ab", kSame},
      {1, "a", "a", kSame},
      {1, "ab", "", kSame},
      {0, "abc", "", kSame},
      {0, "", "", kSame},
      {-5, "abc", "", kSame},
      {-5, "  ", "", kSame},
  };
  for (const Case& c : cases) {
    reg::Kasa kasa;
    kasa.Szerokosc = c.szerokosc;
    Open();
    std::string text = c.text;
    EXPECT_EQ(DrukujWysrodkowana(kasa, text), 1);
    EXPECT_EQ(text, c.centred) << c.szerokosc << " \"" << c.text << '"';
    EXPECT_EQ(recording().Texts(), Strings{c.drawn == kSame ? c.centred : c.drawn})
        << c.szerokosc << " \"" << c.text << '"';
    EXPECT_EQ(Wydruk().LicznikLinii, 1);
    ZamknijWydruk();
  }
}

TEST_F(PrinterTest, CentredMarkUpWorksOnlyWithoutSpacesInFront) {
  reg::Kasa kasa;  // width 40
  struct Case {
    std::string text;
    Strings drawn;
    bool centred_on_page;
  };
  const Case cases[] = {
      {"!abc", {Spaces(18) + "!abc"}, false},  // shifted: the mark-up is printed
      {Spaces(2).append("!").append(Letters(38)), {Letters(38), Letters(38), Letters(38)}, false},
      {std::string("!").append(Letters(39)), {Letters(39), Letters(39), Letters(39)}, false},
      {std::string("!").append(Letters(50)), {Letters(38), Letters(38), Letters(38)}, false},  // cut to 39
      {std::string("><").append(Letters(38)), {Letters(38)}, true},
      {"><abc", {Spaces(17) + "><abc"}, false},
  };
  for (const Case& c : cases) {
    Open();
    std::string text = c.text;
    EXPECT_EQ(DrukujWysrodkowana(kasa, text), 1);
    EXPECT_EQ(recording().Texts(), c.drawn) << c.text;
    EXPECT_EQ(recording().TextOuts().at(0).x, c.centred_on_page ? 1200 : 0) << c.text;
    ZamknijWydruk();
  }
}

TEST_F(PrinterTest, CentredTextSplitsAtARightPartEitherWay) {
  reg::Kasa kasa;
  Open();
  std::string text = "ab>|cd";
  ASSERT_EQ(DrukujWysrodkowana(kasa, text), 1);
  EXPECT_EQ(text, Spaces(17) + "ab>|cd");
  // The marker counts when centring, 34 / 2 = 17, but is not drawn. The gap brings the right
  // part's end to column 130: 17 + 2 + 109 + 2.
  EXPECT_EQ(recording().Texts(), Strings{Spaces(17) + "ab" + Spaces(109) + "cd"});
}

TEST_F(PrinterTest, CentredLineResultIsTheLinePrintersResult) {
  reg::Kasa kasa;
  // The call needs a modifiable string, and this one lives until the end of the statement.
  EXPECT_EQ(DrukujWysrodkowana(kasa, *std::make_unique<std::string>("no job")), 0);
  platform::RecordingSetup setup;
  // Room for one line to a page, so the second line has to end the page first and meets the
  // failure.
  setup.vertres = 70;
  StartRecording(setup);
  Open();
  std::string first = "first";
  EXPECT_EQ(DrukujWysrodkowana(kasa, first), 1);
  recording().FailAt("EndPage", 1);
  std::string second = "second";
  EXPECT_EQ(DrukujWysrodkowana(kasa, second), 0);
}

TEST_F(PrinterTest, ReceiptEndingFeedsThePaperAndEndsTheJob) {
  struct Case {
    int16_t wysuw;
    Strings operations;
  };
  // The device calls made for one printed line. Zero and negative feeds add none of them.
  const Strings kLine = {"GetTextAlign", "GetDeviceCaps", "TextOut"};
  Strings three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), kLine.begin(), kLine.end());
  three.insert(three.end(), {"EndPage", "EndDoc", "DeleteDC"});
  const Case cases[] = {
      {3, three},
      {0, {"EndPage", "EndDoc", "DeleteDC"}},
      {-1, {"EndPage", "EndDoc", "DeleteDC"}},
  };
  for (const Case& c : cases) {
    reg::Kasa kasa;
    kasa.WysuwPapieru = c.wysuw;
    Open();
    EXPECT_EQ(ZakonczParagon(kasa), 1) << c.wysuw;
    EXPECT_EQ(recording().Operations(), c.operations) << c.wysuw;
    for (const std::string& text : recording().Texts()) EXPECT_EQ(text, " ");
    EXPECT_EQ(Dc(), nullptr);
  }
}

TEST_F(PrinterTest, FeedLinesMayBreakThePage) {
  platform::RecordingSetup setup;
  setup.vertres = 140;  // two lines to a page
  StartRecording(setup);
  reg::Kasa kasa;
  kasa.WysuwPapieru = 2;
  Open();
  DrukujLinie("total");
  EXPECT_EQ(ZakonczParagon(kasa), 1);
  // "total" and the first feed line fill the page. The second feed line starts a new one, where
  // the background mode is set again.
  EXPECT_EQ(recording().Operations(),
            (Strings{"GetTextAlign", "GetDeviceCaps", "TextOut", "GetTextAlign", "GetDeviceCaps",
                     "TextOut", "EndPage", "StartPage", "SetBkMode", "GetTextAlign",
                     "GetDeviceCaps", "TextOut", "EndPage", "EndDoc", "DeleteDC"}));
}

TEST_F(PrinterTest, ReceiptEndingGivesTheResultOfEndingTheJob) {
  reg::Kasa kasa;
  // With no job open, ending succeeds without touching the device, whereas printing a line returns
  // 0.
  EXPECT_EQ(ZakonczParagon(kasa), 1);  // no job open
  EXPECT_TRUE(recording().calls().empty());
  Open();
  recording().FailAt("EndDoc", 1);
  EXPECT_EQ(ZakonczParagon(kasa), 0);
  // The device context is given up even when EndDoc fails.
  EXPECT_EQ(Dc(), nullptr);
}

// The whole path to paper: a receipt-like printout through the text device into a file.
TEST_F(PrinterTest, PrintsThroughTheTextDeviceIntoAFile) {
  const std::string path = dir().file("paragon.txt");
  UsePrinter("Kasa,text," + path);
  reg::Kasa kasa;  // width 40, paper feed 3
  ASSERT_EQ(OtworzWydruk(kasa.Szerokosc), 1);
  EXPECT_EQ(Wydruk().LiniiNaStronie, 66);
  std::string naglowek = "PARAGON FISKALNY";
  DrukujWysrodkowana(kasa, naglowek);
  DrukujLinie("");
  // The three draws of "!" land on the same cells, so the file holds the text once. The gap is 130
  // - 10 - 6 = 114 spaces.
  DrukujLinie("!Mleko 3,2%>|2,49 A");
  DrukujLinie(
      "><\xA3\xF3"
      "d\x9F");
  DrukujLinie(std::string(39, '='));
  DrukujLinie(
      "   wci\xEA"
      "cie");
  ASSERT_EQ(ZakonczParagon(kasa), 1);
  // The right part ends at column 130, past the 80 columns of the page; the centred line
  // starts at column 40 - 4 / 2; the feed lines of one space are empty rows.
  const std::string expected = Spaces(12) + "PARAGON FISKALNY\n" + "\n" + "Mleko 3,2%" +
                               Spaces(114) + "2,49 A\n" + Spaces(38) +
                               "\xC5\x81\xC3\xB3"
                               "d\xC5\xBA\n" +
                               std::string(39, '=') + "\n" +
                               "   wci\xC4\x99"
                               "cie\n" +
                               "\n\n\n" + "\f\n";
  EXPECT_EQ(vexla::testing::ReadFile(path), expected);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PrinterTest, TextDeviceStartsANewPageAfterSixtySixLines) {
  const std::string path = dir().file("strony.txt");
  UsePrinter("Kasa,text," + path);
  reg::Kasa kasa;
  kasa.WysuwPapieru = 0;
  ASSERT_EQ(OtworzWydruk(kasa.Szerokosc), 1);
  std::string expected;
  for (int i = 1; i <= 67; ++i) {
    DrukujLinie(std::to_string(i));
    expected += std::to_string(i) + "\n";
    if (i == 66) expected += "\f\n";
  }
  expected += "\f\n";
  ASSERT_EQ(ZakonczParagon(kasa), 1);
  EXPECT_EQ(vexla::testing::ReadFile(path), expected);
}

TEST_F(PrinterTest, TextDeviceFailures) {
  UsePrinter("Kasa,text," + dir().file("missing/paragon.txt"));
  EXPECT_EQ(OtworzWydruk(40), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);

  // This port opens, but writing to it fails. The text device holds its pages until EndDoc, so the
  // error shows up when the job is closed, not when the line is drawn.
  UsePrinter("Kasa,text,/dev/full");
  ASSERT_EQ(OtworzWydruk(40), 1);
  DrukujLinie("lost");
  EXPECT_EQ(ZamknijWydruk(), 0);
}

}  // namespace
}  // namespace vexla::printer
