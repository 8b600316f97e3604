/*
 * Drives the ESC/POS device against a fake printer, on TCP or a pseudo-terminal, or against a
 * spool file, and checks the bytes that come out. A printout goes through Open, SetUpDevice where
 * the width or settings matter, Begin, Draw and EndDoc; the bytes leave only at EndDoc, so the
 * tests look at them after it. DecodeEscpos turns them back into rows, emphasis and cuts, while a
 * few tests compare the raw commands. The last tests cover the code tables, the drawer pulse and
 * the customer display, which need no device context.
 */
#include "platform/devices/escpos_device.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/devices/customer_display.h"
#include "platform/devices/escpos_codepage.h"
#include "platform/devices/escpos_commands.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/gdi.h"
#include "support/escpos_decoder.h"
#include "support/fake_escpos.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using testing::DecodeEscpos;
using testing::EscposPrintout;
using testing::FakeEscposPrinter;
using testing::PrinterState;
using testing::TempDir;

std::string Cp1250(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToCp1250(utf8, out));
  return out;
}

DeviceContext Open(const std::string& device, const std::string& port) {
  // Cleared first, so that LastError after the call speaks of this open alone; some tests expect
  // it to be empty or to hold a mere warning.
  ClearError();
  return DeviceContext(CreateDC("escpos", device.c_str(), port.c_str(), nullptr));
}

void Draw(HDC dc, int x, int y, const std::string& utf8, int times = 1) {
  const std::string text = Cp1250(utf8);
  for (int i = 0; i < times; ++i) {
    EXPECT_TRUE(TextOut(dc, x, y, text.data(), static_cast<int>(text.size())));
  }
}

bool Begin(HDC dc) {
  DOCINFO info;
  info.lpszDocName = "Vexla";
  return StartDoc(dc, &info) > 0 && StartPage(dc) != 0;
}

PrinterSetUp SetUpWith(int columns, std::vector<std::pair<std::string, std::string>> keys = {}) {
  PrinterSetUp setup;
  setup.columns = columns;
  // The keys are captured by value because the function outlives this call. A key not listed
  // answers with an empty string, which leaves the device at its default; of duplicates the first
  // one counts.
  setup.setting = [keys](const char* key) {
    for (const auto& [name, value] : keys) {
      if (name == key) return value;
    }
    return std::string();
  };
  return setup;
}

TEST(EscposDevice, SendsTheRowsWithEmphasisTableFontAndCutAtTheEnd) {
  FakeEscposPrinter printer;
  DeviceContext dc = Open("Kasa 80mm", printer.port());
  ASSERT_TRUE(dc) << LastError().text;
  ASSERT_TRUE(SetUpDevice(dc.get(), SetUpWith(40)));
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 48);
  ASSERT_TRUE(Begin(dc.get()));
  Draw(dc.get(), 0, 0, "  Zażółć gęślą jaźń");
  Draw(dc.get(), 2, 1, "SUMA", 3);  // the line printer's emphasis: drawn three times
  Draw(dc.get(), 8, 1, "12,50 zł");
  Draw(dc.get(), 0, 3, "€ „cytat”");
  // Starts at column 40 of 48, so eight characters fit and "cut at t" is what remains.
  Draw(dc.get(), 40, 4, "cut at the roll's edge: 48 columns");
  EXPECT_EQ(printer.bytes(), "");  // nothing before the printout ends
  ASSERT_GE(EndPage(dc.get()), 0);
  ASSERT_GT(EndDoc(dc.get()), 0) << LastError().text;

  const std::string bytes = printer.bytes();
  // ESC @ resets the printer, ESC t 18 selects the character table and ESC M 0 the font. The
  // length is given because the string ends in a zero byte, which a plain literal would lose.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x1b@\x1bt\x12\x1bM\x00", 8));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x1dVA\x00", 4));
  const EscposPrintout out = DecodeEscpos(bytes);
  // Row 2 was never drawn and still takes a line. The euro sign and the curved quotes are not in
  // this table, so each is replaced by one byte and the columns stay.
  EXPECT_EQ(out.rows, (std::vector<std::string>{"  Zażółć gęślą jaźń", "  SUMA  12,50 zł", "",
                                                "E \"cytat\"", "                                        cut at t"}));
  EXPECT_EQ(out.emphasised, (std::vector<testing::EscposSpan>{{1, "SUMA"}}));
  EXPECT_EQ(out.full_cuts, 1);
  EXPECT_EQ(out.partial_cuts, 0);
  EXPECT_TRUE(out.unknown.empty());
}

TEST(EscposDevice, TakesItsTableCutAndEmphasisFromTheSettings) {
  FakeEscposPrinter printer;
  DeviceContext dc = Open("Kasa 58mm", printer.port());
  ASSERT_TRUE(dc);
  ASSERT_TRUE(SetUpDevice(dc.get(), SetUpWith(40, {{"Tablica", "WPC1250"},
                                                   {"Ciecie", "czesciowe"},
                                                   {"Wyroznienie", "wysokie"}})));
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 42);  // font B of the 58 mm roll
  ASSERT_TRUE(Begin(dc.get()));
  Draw(dc.get(), 0, 0, "Łódź", 3);
  ASSERT_GT(EndDoc(dc.get()), 0);
  const std::string bytes = printer.bytes();
  // In order: reset, table 45, font 1, double height on, the four letters, double height off, line
  // feed, partial cut; 2 + 3 + 3 + 3 + 4 + 3 + 1 + 4 = 23 bytes. In this table the letters keep
  // their CP1250 bytes. The d is written as \x64 because a plain d after \xf3 would be read as
  // another hex digit.
  EXPECT_EQ(bytes, std::string("\x1b@\x1bt\x2d\x1bM\x01\x1d!\x01\xa3\xf3\x64\x9f\x1d!\x00\n\x1dVB\x00", 23));
  const EscposPrintout out = DecodeEscpos(bytes);
  EXPECT_EQ(out.rows, std::vector<std::string>{"Łódź"});
  EXPECT_EQ(out.partial_cuts, 1);
}

TEST(EscposDevice, PicksTheFontThatHoldsTheWidthOrRefusesWithTheReason) {
  // Each roll has two fonts, and the wider letters win if the width fits: 80 mm holds 48 or 64
  // columns, so 40 takes 48, 60 takes 64 and 65 is refused. A name without a size counts as 80 mm;
  // "/42" changes the pair to 42 and 56.
  struct Case {
    std::string device;
    int width;
    int columns;  // 0: refused
  } cases[] = {{"Kasa 80mm", 40, 48}, {"Kasa", 48, 48},     {"Kasa 80mm", 60, 64},
               {"Kasa 80mm", 65, 0},  {"Kasa 58mm", 32, 32}, {"Kasa 58mm", 40, 42},
               {"Kasa 58mm", 43, 0},  {"Kasa 80mm/42", 42, 42}, {"Kasa 80mm/42", 50, 56}};
  TempDir dir;
  for (const Case& c : cases) {
    DeviceContext dc = Open(c.device, dir.file("spool.bin"));
    // The open succeeds even for a width that fits no font, since the width is first known to
    // SetUpDevice.
    ASSERT_TRUE(dc) << c.device;
    const bool set_up = SetUpDevice(dc.get(), SetUpWith(c.width));
    EXPECT_EQ(set_up, c.columns != 0) << c.device << " " << c.width;
    if (set_up) {
      EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), c.columns) << c.device << " " << c.width;
    } else {
      EXPECT_NE(LastError().text.find("characters wide fits no font"), std::string::npos)
          << LastError().text;
    }
  }
  EXPECT_FALSE(Open("Kasa A4", dir.file("spool.bin")));
  EXPECT_NE(LastError().text.find("on a roll"), std::string::npos);
  DeviceContext dc = Open("Kasa", dir.file("spool.bin"));
  EXPECT_FALSE(SetUpDevice(dc.get(), SetUpWith(40, {{"Tablica", "CP437"}})));
  EXPECT_NE(LastError().text.find("names no table"), std::string::npos);
}

TEST(EscposDevice, AsksTheStateBeforeAPrintoutOnTheNetworkAndTheSerialLine) {
  struct Case {
    PrinterState state;
    const char* refusal;  // null: the printer starts
  } cases[] = {{PrinterState::kReady, nullptr},
               {PrinterState::kPaperNearEnd, nullptr},
               {PrinterState::kSilent, nullptr},
               {PrinterState::kPaperOut, "out of paper"},
               {PrinterState::kCoverOpen, "cover is open"},
               {PrinterState::kOffline, "offline"}};
  for (auto line : {FakeEscposPrinter::Line::kTcp, FakeEscposPrinter::Line::kSerial}) {
    FakeEscposPrinter printer(line);
    for (const Case& c : cases) {
      printer.SetState(c.state);
      DeviceContext dc = Open("Kasa", printer.port());
      EXPECT_EQ(static_cast<bool>(dc), c.refusal == nullptr) << printer.port();
      if (c.refusal != nullptr) {
        EXPECT_NE(LastError().text.find(c.refusal), std::string::npos) << LastError().text;
      } else if (c.state == PrinterState::kPaperNearEnd) {
        // The one state that opens the device and still leaves a text in LastError: a warning, not
        // a refusal.
        EXPECT_NE(LastError().text.find("near its end"), std::string::npos) << LastError().text;
      } else {
        EXPECT_EQ(LastError().text, "");
      }
    }
    EXPECT_EQ(printer.bytes(), "");  // asking prints nothing
    EXPECT_GT(printer.status_requests(), 0);
    // A printer that does not answer prints all the same.
    printer.SetState(PrinterState::kSilent);
    DeviceContext dc = Open("Kasa", printer.port());
    ASSERT_TRUE(dc && Begin(dc.get()));
    Draw(dc.get(), 0, 0, "printed unasked");
    EXPECT_GT(EndDoc(dc.get()), 0) << LastError().text;
  }
}

TEST(EscposDevice, APrinterThatGoesAwayOrRunsOutDuringThePrintoutFailsIt) {
  for (auto line : {FakeEscposPrinter::Line::kTcp, FakeEscposPrinter::Line::kSerial}) {
    for (bool paper_runs_out : {false, true}) {
      FakeEscposPrinter printer(line);
      DeviceContext dc = Open("Kasa", printer.port());
      ASSERT_TRUE(dc);
      ASSERT_TRUE(Begin(dc.get()));
      // 30 rows of 20 characters are 600 bytes of text, so a printer that leaves after 100 bytes
      // does so in the middle of the printout.
      for (int y = 0; y < 30; ++y) Draw(dc.get(), 0, y, "a row of the receipt");
      if (paper_runs_out) {
        // The state changes after the check at the open has passed, so EndDoc itself has to find
        // out.
        printer.SetState(PrinterState::kPaperOut);
      } else {
        printer.SetState(PrinterState::kPaperNearEnd);  // a warning, which the failure replaces
        printer.GoAwayAfter(100);
      }
      EXPECT_LT(EndDoc(dc.get()), 0) << printer.port();
      EXPECT_NE(LastError().text.find(paper_runs_out ? "out of paper" : "stopped answering"),
                std::string::npos)
          << LastError().text;
    }
  }
}

TEST(EscposDevice, AWriteThePrinterStopsTakingFailsAfterTheTimeOut) {
  FakeEscposPrinter printer(FakeEscposPrinter::Line::kSerial);
  DeviceContext dc = Open("Kasa", printer.port());
  ASSERT_TRUE(dc);
  ASSERT_TRUE(Begin(dc.get()));
  // More than the pseudo-terminal's buffers hold.
  for (int y = 0; y < 4000; ++y) Draw(dc.get(), 0, y, "a row of a long shift report, 40 chars");
  // The rows alone are 4000 x 38 = 152,000 bytes. Once nobody reads them the buffers fill up, and
  // the write can end only by its time limit.
  printer.Stall();
  EXPECT_LT(EndDoc(dc.get()), 0);
  EXPECT_NE(LastError().text.find("took too long"), std::string::npos) << LastError().text;
}

TEST(EscposDevice, FailsToStartWithTheSystemsReason) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  // The port was left at zero, so bind picked a free one; this call reads which. The socket never
  // listens, and a connection to the port after the close is refused.
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string closed = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  close(probe);  // bound once, now nobody listens there
  struct Case {
    std::string port;
    const char* reason;
  } cases[] = {{closed, "Connection refused"},
               {"/nonexistent/lp0", "No such file or directory"},
               {"/nonexistent/ttyS0:9600", "No such file or directory"},
               {"/dev/null:9600", "not a serial line"},
               {"/dev/ttyS0:1234", "speed"},
               {"tcp:127.0.0.1:99999", "no TCP port"},
               {"", "no port"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(Open("Kasa", c.port)) << c.port;
    EXPECT_NE(LastError().text.find(c.reason), std::string::npos) << c.port << ": " << LastError().text;
  }
}

TEST(EscposDevice, AFilePortTakesThePrintoutWhenItEndsAndNothingOfAnAbandonedOne) {
  TempDir dir;
  const std::string spool = dir.file("spool.bin");
  {
    // The context goes out of scope without EndDoc, which drops the printout.
    DeviceContext dc = Open("Kasa", spool);
    ASSERT_TRUE(Begin(dc.get()));
    Draw(dc.get(), 0, 0, "abandoned");
  }
  EXPECT_EQ(testing::ReadFile(spool), "");
  DeviceContext dc = Open("Kasa", spool);
  ASSERT_TRUE(Begin(dc.get()));
  Draw(dc.get(), 0, 0, "kept");
  ASSERT_GT(EndDoc(dc.get()), 0);
  EXPECT_EQ(DecodeEscpos(testing::ReadFile(spool)).rows, std::vector<std::string>{"kept"});
}

TEST(EscposCodepage, GivesEveryCp1250CharacterOneByteOfTheTableOrItsClosestLetter) {
  // Expected bytes of the PC852 table. A character the table lacks becomes one similar ASCII
  // character, even the three-dot sign, which turns into a single dot; a tab becomes one space.
  struct Case {
    std::string utf8;
    std::string pc852;
  } cases[] = {{"ąćęłńóśźż", "\xa5\x86\xa9\x88\xe4\xa2\x98\xab\xbe"},
               {"ĄĆĘŁŃÓŚŹŻ", "\xa4\x8f\xa8\x9d\xe3\xe0\x97\x8d\xbd"},
               {"€„”–…", "E\"\"-."},
               {"ŕ ĺ ţ", "\xea \x92 \xee"},
               {"a\tb", "a b"}};
  for (const Case& c : cases) {
    std::string out;
    AppendInTable(Cp1250(c.utf8), EscposTable::kPc852, out);
    EXPECT_EQ(out, c.pc852) << c.utf8;
  }
  // Every byte keeps its column.
  std::string all;
  // 224 bytes from the space up, among them those CP1250 leaves undefined; these too must give one
  // byte each.
  for (int b = 0x20; b < 0x100; ++b) all += static_cast<char>(b);
  for (EscposTable table : {EscposTable::kPc852, EscposTable::kWpc1250}) {
    std::string out;
    AppendInTable(all, table, out);
    EXPECT_EQ(out.size(), all.size());
  }
}

TEST(EscposDrawer, PulsesThePinWithTheTimesOrRefusesABadSetting) {
  FakeEscposPrinter printer;
  std::string reason;
  ASSERT_TRUE(PulseEscposDrawer(printer.port(), "5,120,240", &reason)) << reason;
  ASSERT_TRUE(PulseEscposDrawer(printer.port(), "2", &reason)) << reason;
  // The call may return before the fake printer has read the bytes, so this polls for up to a
  // second.
  for (int i = 0; i < 100 && DecodeEscpos(printer.bytes()).pulses.size() < 2; ++i) usleep(10000);
  // ESC p takes the pin, 0 for pin 2 and 1 for pin 5, then the on and off times in units of 2 ms:
  // 120 and 240 ms become 0x3c and 0x78. The bare "2" gets the default 100 and 500 ms, 0x32 and
  // 0xfa.
  EXPECT_EQ(printer.bytes(), std::string("\x1bp\x01\x3c\x78\x1bp\x00\x32\xfa", 10));
  // Among these, 600 ms would be 300 units, more than the one byte of the command can hold.
  for (const char* bad : {"3", "2,1", "2,100,600", "2,100,200,300", "x"}) {
    EXPECT_FALSE(PulseEscposDrawer(printer.port(), bad, &reason)) << bad;
    EXPECT_NE(reason.find("drawer"), std::string::npos) << reason;
  }
}

TEST(CustomerDisplay, ShowsTwoLinesOfTwentyCharacters) {
  FakeEscposPrinter display(FakeEscposPrinter::Line::kSerial);
  std::string reason;
  ASSERT_TRUE(ShowOnCustomerDisplay(display.port(), Cp1250("Chleb żytni krojony 500 g"),
                                    "4.70", EscposTable::kPc852, 18, &reason))
      << reason;
  // 34 is the full length: 2 for the reset, 3 for the table, 1 to clear, 20 for the first line, 4
  // to move the cursor and 4 for the price.
  for (int i = 0; i < 100 && display.bytes().size() < 34; ++i) usleep(10000);
  EXPECT_EQ(display.bytes(), "\x1b@\x1bt\x12\x0c" "Chleb \xbeytni krojony \x1f$\x01\x02" "4.70");
  EXPECT_FALSE(ShowOnCustomerDisplay("/nonexistent/ttyUSB0:9600", "a", "b", EscposTable::kPc852,
                                     18, &reason));
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vexla::platform
