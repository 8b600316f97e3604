/*
 * Opens, pages and ends print jobs on a recording printer, and checks how the printer is chosen
 * and what each failure leaves behind. OtworzWydruk finds the printer text, splits it into names,
 * creates the device context, measures the page and starts the document; NowaStrona and
 * ZamknijWydruk then work on that context. All of them share the state in Wydruk(), so many tests
 * look at the counters and the context after a failure as well as at the result. The number given
 * to FailAt counts calls since StartRecording, and clearing the recording does not restart that
 * count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "printer/printer.h"
#include "printer_fixture.h"

namespace vexla::printer {
namespace {

using platform::RecordedCall;
using Strings = std::vector<std::string>;

// The calls of a successful opening, in order. The first GetDeviceCaps asks for HORZSIZE and the
// second for VERTRES. StartPage must stay last, because a test below drops the final entry to get
// the calls up to a failed StartDoc.
const Strings kOpening = {"CreateDC",      "GetDeviceCaps", "GetTextMetrics", "SetBkMode",
                          "GetDeviceCaps", "StartDoc",      "StartPage"};
const Strings kClosing = {"EndPage", "EndDoc", "DeleteDC"};

// The indexes into calls follow the order of kOpening. A page holds whole lines only: 42 lines of
// 70 take 2940 of the 3000 units, and the remaining 60 stay unused.
TEST_F(PrinterTest, OpensAndEndsAJobOnTheNamedPrinter) {
  ASSERT_EQ(OtworzWydruk(40), 1);
  EXPECT_EQ(recording().Operations(), kOpening);
  const auto& calls = recording().calls();
  EXPECT_EQ(calls[0].text, "Test");
  EXPECT_EQ(recording().last_port(), "port");
  EXPECT_EQ(calls[1].value, platform::HORZSIZE);
  EXPECT_EQ(calls[3].value, platform::TRANSPARENT);
  EXPECT_EQ(calls[4].value, platform::VERTRES);
  EXPECT_EQ(calls[5].text, "Vexla");
  const StanWydruku& stan = Wydruk();
  EXPECT_NE(stan.KontekstDrukarki.get(), nullptr);
  EXPECT_EQ(stan.WysokoscLinii, 70);
  EXPECT_EQ(stan.LiniiNaStronie, 42);  // 3000 / 70
  EXPECT_EQ(stan.SzerokoscWyrownania, 130);
  EXPECT_EQ(stan.LicznikLinii, 0);
  EXPECT_EQ(stan.PozycjaY, 0);

  recording().Clear();
  EXPECT_EQ(ZamknijWydruk(), 1);
  EXPECT_EQ(recording().Operations(), kClosing);
  EXPECT_EQ(Dc(), nullptr);
  EXPECT_EQ(recording().live_contexts(), 0);
  EXPECT_TRUE(messages_.empty());
}

// Ending a job leaves its totals readable: two lines, 2 * 70 = 140. The next opening clears them
// before it looks for a printer, so they are zero even though that opening fails, while the page
// measurements stay as they were.
TEST_F(PrinterTest, OpeningRestartsTheCountersAndEndingKeepsThem) {
  Open();
  DrukujLinie("a");
  DrukujLinie("b");
  EXPECT_EQ(ZamknijWydruk(), 1);
  EXPECT_EQ(Wydruk().LicznikLinii, 2);
  EXPECT_EQ(Wydruk().PozycjaY, 140);
  UsePrinter("");
  EXPECT_EQ(OtworzWydruk(40), 0);
  EXPECT_EQ(Wydruk().LicznikLinii, 0);
  EXPECT_EQ(Wydruk().PozycjaY, 0);
  EXPECT_EQ(Wydruk().LiniiNaStronie, 42);  // kept from the last job
}

// The reported paper width has no influence: 203, 1000 and 0 all give 130 for the narrow receipts.
// Only a receipt width above 130 changes the result, as 131 does, and a negative one falls back to
// 130.
TEST_F(PrinterTest, AlignmentWidthIsTheLargerOf130AndTheReceiptWidth) {
  struct Case {
    int horzsize;
    int16_t szerokosc;
    int16_t expected;
  };
  const Case cases[] = {{203, 40, 130},  {203, 130, 130},  {203, 200, 200},
                        {1000, 40, 130}, {1000, 131, 131}, {0, -3, 130}};
  for (const Case& c : cases) {
    platform::RecordingSetup setup;
    setup.horzsize = c.horzsize;
    StartRecording(setup);
    ASSERT_EQ(OtworzWydruk(c.szerokosc), 1);
    EXPECT_EQ(Wydruk().SzerokoscWyrownania, c.expected) << c.horzsize << " " << c.szerokosc;
    ZamknijWydruk();
  }
}

// The line height is the font height plus its external leading, but at least 1, which also keeps
// the division for lines per page valid. For example -5 + 2 = -3 becomes 1, so 100 units hold 100
// lines, while a height of 50 on a page of 49 gives 0 lines.
TEST_F(PrinterTest, LineHeightAndLinesPerPageComeFromTheFont) {
  struct Case {
    int tm_height, tm_external_leading, vertres;
    int16_t wysokosc, linii;
  };
  const Case cases[] = {
      {60, 10, 3000, 70, 42}, {1, 0, 66, 1, 66},
      {50, 0, 49, 50, 0},     {0, 0, 3000, 1, 3000},  // no height counts as one unit
      {-5, 2, 100, 1, 100},
  };
  for (const Case& c : cases) {
    platform::RecordingSetup setup;
    setup.tm_height = c.tm_height;
    setup.tm_external_leading = c.tm_external_leading;
    setup.vertres = c.vertres;
    StartRecording(setup);
    ASSERT_EQ(OtworzWydruk(40), 1);
    EXPECT_EQ(Wydruk().WysokoscLinii, c.wysokosc) << c.tm_height;
    EXPECT_EQ(Wydruk().LiniiNaStronie, c.linii) << c.tm_height;
    ZamknijWydruk();
  }
}

// The device name ends only at a comma, so its spaces survive, even leading ones. Driver and port
// end at a comma or a space, which is why "recording port,LPT1:" yields the port "port" and leaves
// "LPT1:" unused. Runs of separators count as one, and a name with nothing left for it is null.
TEST(SplitPrinterText, BehavesAsTheStandardTokenizer) {
  struct Case {
    const char* text;
    const char* device;
    const char* driver;
    const char* port;
  };
  const Case cases[] = {
      {"Test,recording,port", "Test", "recording", "port"},
      {"Test, recording, port", "Test", "recording", "port"},
      {"Kasa Fiskalna,recording port,LPT1:", "Kasa Fiskalna", "recording", "port"},
      {"Test,  recording  ,  port  ", "Test", "recording", "port"},
      {"Test", "Test", nullptr, nullptr},
      {"Test,recording", "Test", "recording", nullptr},
      {"Test,recording,", "Test", "recording", nullptr},
      {" Test ,recording", " Test ", "recording", nullptr},
      {",,Test,,recording,,port", "Test", "recording", "port"},
      {"Test,,, ,", "Test", nullptr, nullptr},
      {",,,", nullptr, nullptr, nullptr},
      {"a,b,c,d", "a", "b", "c"},
  };
  // A null matches only another null; this is tested first because strcmp must not be given one.
  auto same = [](const char* got, const char* want) {
    return (got == nullptr || want == nullptr) ? got == want : std::strcmp(got, want) == 0;
  };
  for (const Case& c : cases) {
    // The splitter takes writable text, so each case hands it a copy rather than the literal.
    std::string text = c.text;
    PrinterNames names = SplitPrinterText(text.data());
    EXPECT_TRUE(same(names.device, c.device)) << c.text;
    EXPECT_TRUE(same(names.driver, c.driver)) << c.text;
    EXPECT_TRUE(same(names.port, c.port)) << c.text;
  }
}

// The space after the driver is swallowed as a separator, and "extra" is dropped because the port
// already ended at the space before it.
TEST_F(PrinterTest, NamesWithSpacesReachCreateDC) {
  UsePrinter("Kasa Fiskalna, recording ,LPT1: extra");
  ASSERT_EQ(OtworzWydruk(40), 1);
  EXPECT_EQ(recording().calls().at(0).text, "Kasa Fiskalna");
  EXPECT_EQ(recording().last_port(), "LPT1:");
}

// A device name alone is not enough to open a job. Unlike an empty printer text, which fails
// silently, this one is reported to the user.
TEST_F(PrinterTest, PrinterTextWithoutDriverFailsWithTheMessage) {
  UsePrinter("Test");
  EXPECT_EQ(OtworzWydruk(40), 0);
  EXPECT_EQ(Dc(), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);
  EXPECT_EQ(messages_[0].flags, platform::MB_ICONEXCLAMATION);
}

// The system profile is used when the settings entry is empty, when it is absent and when the
// whole file is empty. The two texts differ in their port, so last_port shows which one really
// reached the device, not just which source was reported.
TEST_F(PrinterTest, SettingsFileTakesPrecedenceOverTheSystemProfile) {
  WriteSystemProfile("[windows]\ndevice=System,recording,sysport\n");
  ZrodloDrukarki zrodlo = ZrodloDrukarki::Brak;
  EXPECT_EQ(NazwaDrukarki(&zrodlo), "Test,recording,port");
  EXPECT_EQ(zrodlo, ZrodloDrukarki::Ustawienia);
  ASSERT_EQ(OtworzWydruk(40), 1);
  EXPECT_EQ(recording().last_port(), "port");
  ZamknijWydruk();

  for (const char* settings : {"[Drukarka]\nParagony=\n", "[Drukarka]\n", ""}) {
    WriteSettings(settings);
    EXPECT_EQ(NazwaDrukarki(&zrodlo), "System,recording,sysport") << settings;
    EXPECT_EQ(zrodlo, ZrodloDrukarki::System);
    ASSERT_EQ(OtworzWydruk(40), 1);
    EXPECT_EQ(recording().last_port(), "sysport");
    ZamknijWydruk();
  }
}

// Names a device and a driver but no port.
std::string DefaultPrinter() {
  return "Domyslna,recording";
}

// The third and last source, asked when neither file names a printer. A missing port does not stop
// the opening; the device receives an empty one.
TEST_F(PrinterTest, SystemsDefaultPrinterWhenTheProfileNamesNone) {
  UsePrinter("");
  platform::SetDefaultPrinterSource(&DefaultPrinter);
  ZrodloDrukarki zrodlo = ZrodloDrukarki::Brak;
  EXPECT_EQ(NazwaDrukarki(&zrodlo), "Domyslna,recording");
  EXPECT_EQ(zrodlo, ZrodloDrukarki::Domyslna);
  ASSERT_EQ(OtworzWydruk(40), 1);
  EXPECT_EQ(recording().calls().at(0).text, "Domyslna");
  EXPECT_EQ(recording().last_port(), "");
}

// The prefix "Test,recording," has 15 characters, so the limits keep 63 of the 100 letters from
// the settings file and 64 from the system profile. The two sources differ by one character.
TEST_F(PrinterTest, PrinterTextsAreCutToTheirBuffers) {
  const std::string long_text = "Test,recording," + std::string(100, 'p');
  UsePrinter(long_text);
  EXPECT_EQ(NazwaDrukarki(), long_text.substr(0, 78));
  UsePrinter("");
  WriteSystemProfile("[windows]\ndevice=" + long_text + "\n");
  EXPECT_EQ(NazwaDrukarki(), long_text.substr(0, 79));
}

// The search for a printer comes before the old context is released, so this failure leaves the
// earlier context alive; only the counters have been reset. The source variable starts at another
// value to prove that Brak is written.
TEST_F(PrinterTest, NoPrinterNamedFailsSilentlyAndKeepsAnEarlierContext) {
  Open();
  DrukujLinie("x");
  UsePrinter("");
  ZrodloDrukarki zrodlo = ZrodloDrukarki::Ustawienia;
  EXPECT_EQ(NazwaDrukarki(&zrodlo), "");
  EXPECT_EQ(zrodlo, ZrodloDrukarki::Brak);
  recording().Clear();
  EXPECT_EQ(OtworzWydruk(40), 0);
  EXPECT_TRUE(recording().calls().empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_NE(Dc(), nullptr);
  EXPECT_EQ(recording().live_contexts(), 1);
  EXPECT_EQ(Wydruk().LicznikLinii, 0);
}

// The old context is deleted before the new one is requested, so a failure here leaves none at
// all. The count is 2 because Open already made the first CreateDC.
TEST_F(PrinterTest, CreateDCFailureShowsTheMessageAndReleasesTheEarlierContext) {
  Open();
  recording().FailAt("CreateDC", 2);
  EXPECT_EQ(OtworzWydruk(40), 0);
  EXPECT_EQ(recording().Operations(), (Strings{"DeleteDC", "CreateDC"}));
  EXPECT_EQ(Dc(), nullptr);
  EXPECT_EQ(recording().live_contexts(), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);
  EXPECT_EQ(messages_[0].flags, platform::MB_ICONEXCLAMATION);
}

TEST_F(PrinterTest, UnknownDriverFailsLikeCreateDC) {
  UsePrinter("Test,no-such-driver,port");
  EXPECT_EQ(OtworzWydruk(40), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);
}

// Measurements are stored before StartDoc, so they and the context outlive its failure. The
// leftover context is not leaked: the next opening deletes it first, and one live context remains.
TEST_F(PrinterTest, StartDocFailureKeepsTheContextUntilTheNextOpening) {
  recording().FailAt("StartDoc", 1);
  EXPECT_EQ(OtworzWydruk(40), 0);
  Strings until_start_doc(kOpening.begin(), kOpening.end() - 1);
  EXPECT_EQ(recording().Operations(), until_start_doc);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);
  EXPECT_EQ(messages_[0].flags, platform::MB_ICONEXCLAMATION);
  EXPECT_NE(Dc(), nullptr);
  EXPECT_EQ(recording().live_contexts(), 1);
  EXPECT_EQ(Wydruk().SzerokoscWyrownania, 130);
  EXPECT_EQ(Wydruk().LiniiNaStronie, 42);

  recording().Clear();
  EXPECT_EQ(OtworzWydruk(40), 1);
  Strings reopening = {"DeleteDC"};
  reopening.insert(reopening.end(), kOpening.begin(), kOpening.end());
  EXPECT_EQ(recording().Operations(), reopening);
  EXPECT_EQ(recording().live_contexts(), 1);
}

// A context is enough for ZamknijWydruk to run the full closing sequence, even if no document was
// started.
TEST_F(PrinterTest, StartDocFailureKeepsTheContextUntilTheJobEnds) {
  recording().FailAt("StartDoc", 1);
  EXPECT_EQ(OtworzWydruk(40), 0);
  recording().Clear();
  EXPECT_EQ(ZamknijWydruk(), 1);  // the recording device ends pages of no document
  EXPECT_EQ(recording().Operations(), kClosing);
  EXPECT_EQ(recording().live_contexts(), 0);
}

// The opening does not pass on the result of StartPage: the job counts as open and no message
// appears.
TEST_F(PrinterTest, StartPageFailureStillOpensTheJob) {
  recording().FailAt("StartPage", 1);
  EXPECT_EQ(OtworzWydruk(40), 1);
  EXPECT_NE(Dc(), nullptr);
  EXPECT_TRUE(messages_.empty());
}

// A failed EndPage skips EndDoc, but DeleteDC follows in either case, so the context is never
// kept. The user gets no message; only the result 0 tells the caller.
TEST_F(PrinterTest, EndingFailuresReleaseTheContext) {
  struct Case {
    const char* failing;
    Strings operations;
  };
  const Case cases[] = {
      {"EndPage", {"EndPage", "DeleteDC"}},
      {"EndDoc", {"EndPage", "EndDoc", "DeleteDC"}},
  };
  for (const Case& c : cases) {
    StartRecording();
    Open();
    recording().FailAt(c.failing, 1);
    EXPECT_EQ(ZamknijWydruk(), 0) << c.failing;
    EXPECT_EQ(recording().Operations(), c.operations) << c.failing;
    EXPECT_EQ(Dc(), nullptr);
    EXPECT_EQ(recording().live_contexts(), 0);
  }
  EXPECT_TRUE(messages_.empty());
}

// With no context there is nothing to end, and that counts as success, so both calls can be
// repeated without harm.
TEST_F(PrinterTest, EndingWithoutAJobSucceedsWithoutCalls) {
  EXPECT_EQ(ZamknijWydruk(), 1);
  EXPECT_EQ(Reset(), 1);
  EXPECT_TRUE(recording().calls().empty());
}

// Reset ends the job by the same sequence as ZamknijWydruk and hands back its result, here 0
// because of EndDoc.
TEST_F(PrinterTest, ResetEndsTheOpenJob) {
  Open();
  recording().FailAt("EndDoc", 1);
  EXPECT_EQ(Reset(), 0);
  EXPECT_EQ(recording().Operations(), kClosing);
  EXPECT_EQ(Dc(), nullptr);
}

// The first job gets neither EndPage nor EndDoc; its context is simply deleted. Callers who want
// the first document finished must call ZamknijWydruk before opening again.
TEST_F(PrinterTest, SecondOpeningAbandonsTheFirstJob) {
  Open();
  DrukujLinie("first");
  recording().Clear();
  ASSERT_EQ(OtworzWydruk(40), 1);
  Strings expected = {"DeleteDC"};
  expected.insert(expected.end(), kOpening.begin(), kOpening.end());
  EXPECT_EQ(recording().Operations(), expected);
  EXPECT_EQ(recording().live_contexts(), 1);
  EXPECT_EQ(Wydruk().LicznikLinii, 0);
  EXPECT_EQ(Wydruk().PozycjaY, 0);
}

// The transparent background mode is set again for each page, after StartPage.
TEST_F(PrinterTest, NewPageStartsAPageAndSetsTheBackgroundAgain) {
  Open();
  DrukujLinie("x");
  recording().Clear();
  EXPECT_EQ(NowaStrona(), 1);
  EXPECT_EQ(recording().Operations(), (Strings{"EndPage", "StartPage", "SetBkMode"}));
  EXPECT_EQ(recording().calls()[2].value, platform::TRANSPARENT);
  EXPECT_EQ(Wydruk().LicznikLinii, 0);
  EXPECT_EQ(Wydruk().PozycjaY, 0);
}

// The counters are cleared whether or not the break succeeds, and DrukujLinie depends on this when
// it goes on after a failed break. A failing step also ends the sequence, so SetBkMode is not
// reached in either case.
TEST_F(PrinterTest, NewPageFailuresLeaveTheCountersAtZero) {
  struct Case {
    const char* failing;
    Strings operations;
  };
  const Case cases[] = {
      {"EndPage", {"EndPage"}},
      {"StartPage", {"EndPage", "StartPage"}},
  };
  for (const Case& c : cases) {
    StartRecording();
    Open();
    DrukujLinie("x");
    recording().Clear();
    // The opening made the first StartPage.
    recording().FailAt(c.failing, std::string(c.failing) == "StartPage" ? 2 : 1);
    EXPECT_EQ(NowaStrona(), 0) << c.failing;
    EXPECT_EQ(recording().Operations(), c.operations) << c.failing;
    EXPECT_EQ(Wydruk().LicznikLinii, 0);
    EXPECT_EQ(Wydruk().PozycjaY, 0);
  }
}

}  // namespace
}  // namespace vexla::printer
