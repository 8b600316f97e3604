// The counter's hardware through the program: receipts on a fake ESC/POS printer (network and
// serial), its state, the cash drawer and the customer display.

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/device_helpers.h"
#include "support/escpos_decoder.h"
#include "support/fake_escpos.h"
#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

// A day at the counter: Polish letters, several classes, quantities, a discount, a footer.
const std::vector<std::string> kDay = {
    R"({"items": [{"name": "Chleb żytni", "quantity": 2, "price": 4.35, "class": "C"},
                  {"name": "Masło extra", "price": 7.99, "class": "C"}]})",
    R"({"header": ["Zażółć gęślą jaźń"], "items": [{"name": "Gazeta", "price": 3.20, "class": "E"},
                  {"name": "Żarówka LED", "quantity": 3, "price": 12.49, "class": "A"}],
        "discount": 5, "footer": ["Dziękujemy, zapraszamy ponownie!"]})",
    R"({"items": [{"name": "Śliwki węgierki", "quantity": 1.25, "price": 8.40, "class": "B"},
                  {"name": "Łosoś wędzony", "price": 19.90, "class": "B"},
                  {"name": "Ćwikła", "price": 4.10, "class": "C"}]})",
    R"({"items": [{"name": "Woda", "quantity": 6, "price": 1.99, "class": "A"}]})",
};

// Joins the receipts into one input for a single run, one JSON object per line. The line breaks
// inside the kDay literals stand between JSON tokens, so dropping them changes no value, while
// leaving them in would split a receipt over several lines.
std::string Batch(const std::vector<std::string>& receipts) {
  std::string batch;
  // Taken by value, because the erase below must not touch the caller's list, which is the
  // constant kDay in several tests.
  for (std::string receipt : receipts) {
    std::erase(receipt, '\n');
    batch += receipt + "\n";
  }
  return batch;
}

// The text printer's rows without its form feed lines.
std::vector<std::string> TextRows(const std::string& paper) {
  // Empty rows are kept, since they are part of the printout being compared; only a row that is
  // exactly a form feed goes. The paper "a\n\n\f\nb" gives "a", "" and "b".
  std::vector<std::string> rows;
  std::size_t from = 0;
  while (from < paper.size()) {
    const std::size_t end = paper.find('\n', from);
    // Without a closing newline, end is npos and the length becomes a very large number, which
    // substr cuts to the rest of the text. The last line of this loop then ends it by moving from
    // to the end of the paper.
    const std::string row = paper.substr(from, end - from);
    if (row != "\f") rows.push_back(row);
    from = end == std::string::npos ? paper.size() : end + 1;
  }
  return rows;
}

// Waits until the printer holds `pulses` drawer pulses (at most two seconds), and a little
// longer, so that a pulse too many would be seen as well.
EscposPrintout AfterPulses(const FakeEscposPrinter& printer, std::size_t pulses) {
  // Each round decodes all the bytes received so far, 200 rounds of 10 ms at most. Running out of
  // time is no failure here: the caller gets whatever arrived and compares it. Callers ask for one
  // pulse more than they expect, so a correct run waits the full time.
  for (int i = 0; i < 200 && DecodeEscpos(printer.bytes()).pulses.size() < pulses; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return DecodeEscpos(printer.bytes());
}

// The text printer's paper is the reference: the same four receipts go through it first, then
// through an escpos printer on each kind of line. --no-date leaves out what would differ between
// printouts made at different times.
TEST_F(VexlaCli, EscposRowsOfADayEqualTheTextPrintersOnTheNetworkAndTheSerialLine) {
  Ok({"receipt", "--no-date"}, Batch(kDay));
  const std::vector<std::string> text_rows = TextRows(vexla_.paper());
  // Guards the comparison below, which two empty or badly cut printouts could otherwise pass.
  ASSERT_GT(text_rows.size(), 40u);

  for (auto line : {FakeEscposPrinter::Line::kTcp, FakeEscposPrinter::Line::kSerial}) {
    // Each round has its own printer, folder and program, so neither the bytes nor the books of an
    // earlier round can reach the rows compared.
    FakeEscposPrinter printer(line);
    TempDir dir;
    VexlaProgram other(dir);
    WriteFile(other.settings(), "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n");
    VexlaRun run = other.Run({"receipt", "--no-date"}, Batch(kDay));
    ASSERT_EQ(run.status, 0) << run.err;
    const EscposPrintout out = DecodeEscpos(printer.bytes());
    EXPECT_EQ(out.rows, text_rows) << printer.port();
    // Every receipt is a printout of its own: four receipts must give four initialisations, four
    // full cuts, and four selections each of table 18 (PC852) and font 0, even though one run
    // prints them all.
    EXPECT_EQ(out.initialisations, static_cast<int>(kDay.size()));
    EXPECT_EQ(out.full_cuts, static_cast<int>(kDay.size()));
    EXPECT_EQ(out.tables, std::vector<int>(kDay.size(), 18));
    EXPECT_EQ(out.fonts, std::vector<int>(kDay.size(), 0));
    EXPECT_TRUE(out.unknown.empty());
    // The settings name no drawer, so not one pulse may be among the bytes.
    EXPECT_TRUE(out.pulses.empty());
  }
}

TEST_F(VexlaCli, EscposPaperOutOrAPrinterGoneMidwayPrintsAndBooksNothing) {
  FakeEscposPrinter printer;
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n");
  struct Case {
    PrinterState state;
    std::size_t go_away_after;  // npos: stays
    std::string reason;
  } cases[] = {{PrinterState::kPaperOut, std::string::npos, "the printer is out of paper"},
               {PrinterState::kCoverOpen, std::string::npos, "the printer's cover is open"},
               {PrinterState::kReady, 200, "stopped answering during the printout"}};
  // The cases share one printer and one set of books. The printer that goes away comes last, so no
  // later case needs it to answer again.
  for (const Case& c : cases) {
    printer.Clear();
    printer.SetState(c.state);
    if (c.go_away_after != std::string::npos) printer.GoAwayAfter(c.go_away_after);
    VexlaRun run = vexla_.Run({"receipt"}, kDay[0]);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Paper out and an open cover must be noticed before the first byte is sent. The printer that
    // leaves after 200 bytes has already taken part of the receipt, so its bytes are not checked.
    if (c.go_away_after == std::string::npos) {
      EXPECT_EQ(printer.bytes(), "");
    }
    // Asked after each case, so a receipt booked in spite of its failure shows up at the case that
    // caused it.
    EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");
  }
}

TEST_F(VexlaCli, EscposDrawerPulsesOncePerCallAndPerBookedReceiptWhenSet) {
  FakeEscposPrinter printer;
  const std::string paragony = "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n";
  // No drawer named: the call does nothing, receipts open nothing.
  WriteFile(vexla_.settings(), paragony);
  Ok({"drawer"});
  Ok({"receipt", "--no-date"}, kDay[3]);
  // Waiting for one pulse where none is expected makes the helper use its whole time, which gives
  // a wrong pulse the chance to arrive.
  EXPECT_TRUE(AfterPulses(printer, 1).pulses.empty());

  printer.Clear();
  WriteFile(vexla_.settings(), paragony + "Szuflada=5,100,300\n");
  Ok({"drawer"});
  Ok({"receipt", "--no-date"}, kDay[3]);  // not after receipts unless asked
  // Two commands, one pulse: it comes from the drawer call, and the three numbers of Szuflada are
  // the pin, the milliseconds on and the milliseconds off.
  EXPECT_EQ(AfterPulses(printer, 2).pulses, (std::vector<EscposPulse>{{5, 100, 300}}));

  printer.Clear();
  WriteFile(vexla_.settings(), paragony + "Szuflada=2\nSzuflada po paragonie=1\n");
  // Three receipts in one run must pulse three times, once for each receipt and not once for the
  // run.
  Ok({"receipt", "--no-date"}, Batch({kDay[0], kDay[1], kDay[3]}));
  printer.SetState(PrinterState::kPaperOut);
  EXPECT_EQ(vexla_.Run({"receipt", "--no-date"}, kDay[3]).status, 1);  // not booked: no pulse
  printer.SetState(PrinterState::kReady);
  Ok({"drawer"});
  // Three pulses from the batch, none from the receipt refused for want of paper and one from the
  // drawer call make four. Szuflada=2 gives no times, so each pulse has the default 100 ms on and
  // 500 ms off.
  EXPECT_EQ(AfterPulses(printer, 5).pulses, std::vector<EscposPulse>(4, {2, 100, 500}));

  // A drawer on a printer that is no escpos printer is refused with the reason.
  vexla_.UseTextPrinter();
  WriteFile(vexla_.settings(), ReadFile(vexla_.settings()) + "Szuflada=2\n");
  VexlaRun run = vexla_.Run({"drawer"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("escpos"), std::string::npos) << run.err;
}

// Counts the places where part starts. The search goes on one character after the last hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(VexlaCli, EscposPaperNearItsEndIsToldAfterEachPrintoutAndStopsNothing) {
  FakeEscposPrinter printer;
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n");
  const std::string warning =
      "vexla: warning: the printer's paper is near its end (" + printer.port() + ")\n";
  // printouts is the number of papers a command makes, and so the number of full cuts and of
  // warnings expected. The batch of three receipts must warn three times, while slips and reports
  // warn once like a single receipt.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::size_t printouts;
  } cases[] = {
      {{"receipt", "--no-date"}, kDay[3], 1},
      {{"receipt", "--no-date"}, Batch({kDay[0], kDay[1], kDay[2]}), 3},
      {{"pay-in", "10"}, "", 1},
      {{"cash", "--print"}, "", 1},
      {{"shift-report", "Anna"}, "", 1},
  };
  // The ready round shows that the warning comes from the printer's state and not from the
  // commands. Each round books 1 + 3 receipts and the books run on between rounds, which gives the
  // last number 8 checked at the end.
  for (PrinterState state : {PrinterState::kPaperNearEnd, PrinterState::kReady}) {
    printer.SetState(state);
    for (const Case& c : cases) {
      // Empties the printer before each command, so the cuts counted are that command's alone.
      printer.Clear();
      VexlaRun run = vexla_.Run(c.args, c.input);
      EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
      EXPECT_EQ(DecodeEscpos(printer.bytes()).full_cuts, static_cast<int>(c.printouts)) << c.args[0];
      EXPECT_EQ(Count(run.err, warning), state == PrinterState::kReady ? 0 : c.printouts)
          << c.args[0] << ": " << run.err;
    }
  }
  // Every receipt was booked: the first of the two rounds as the second.
  EXPECT_EQ(Ok({"last-receipt"}), "last receipt: 8\n");
}

TEST_F(VexlaCli, ConfigShowTellsTheEscposSettingsTheDrawerAndTheDisplay) {
  const std::string escpos = "[Drukarka]\nParagony=Kasa 80mm,escpos,tcp:127.0.0.1\n";
  const std::string text = "[Drukarka]\nParagony=Test,text," + vexla_.paper_file() + "\n";
  // Each setting is checked in both forms of the output, the sentence and the JSON member. The
  // absent cases differ in JSON: no drawer is null, no display is an empty string.
  struct Case {
    std::string settings;
    std::string line;  // a whole line of config show
    const char* key;   // its member in config show --json
    nlohmann::json value;
  } cases[] = {
      {escpos, "escpos printer: table PC852 (ESC t 18), full cut, emphasis in bold\n", "escpos",
       {{"table", "PC852"}, {"table_number", 18}, {"cut", "full"}, {"emphasis", "bold"}}},
      {escpos + "Tablica=WPC1250\nCiecie=czesciowe\nWyroznienie=wysokie\n",
       "escpos printer: table WPC1250 (ESC t 45), partial cut, emphasis in double height\n",
       "escpos",
       {{"table", "WPC1250"}, {"table_number", 45}, {"cut", "partial"},
        {"emphasis", "double height"}}},
      {escpos + "Numer tablicy=300\n",
       "escpos printer: [Drukarka] Numer tablicy=300 is not a table number from 0 to 255\n",
       "escpos", {{"problem", "[Drukarka] Numer tablicy=300 is not a table number from 0 to 255"}}},
      {text, "cash drawer: none\n", "drawer", nullptr},
      {escpos + "Szuflada=2\n", "cash drawer: pin 2, pulsed 100 ms on and 500 ms off\n", "drawer",
       {{"pin", 2}, {"on_ms", 100}, {"off_ms", 500}, {"after_receipt", false}}},
      {escpos + "Szuflada=5,120,300\nSzuflada po paragonie=1\n",
       "cash drawer: pin 5, pulsed 120 ms on and 300 ms off, opened after every booked receipt\n",
       "drawer", {{"pin", 5}, {"on_ms", 120}, {"off_ms", 300}, {"after_receipt", true}}},
      {text, "customer display: none\n", "display", ""},
      {text + "[Wyswietlacz]\nPort=/dev/ttyUSB0:9600\n", "customer display: /dev/ttyUSB0:9600\n",
       "display", "/dev/ttyUSB0:9600"},
  };
  for (const Case& c : cases) {
    // The whole file is replaced for each case, so a drawer or table from one case cannot show in
    // the next.
    WriteFile(vexla_.settings(), c.settings);
    const std::string shown = Ok({"config", "show"});
    // The newline put in front, with the one that ends c.line, makes this match a whole line and
    // not a part of a longer one.
    EXPECT_NE(shown.find("\n" + c.line), std::string::npos) << c.line << shown;
    EXPECT_EQ(nlohmann::json::parse(Ok({"config", "show", "--json"}))[c.key], c.value) << c.line;
  }
  // A drawer setting the pulse cannot be made of, and a printer that is no escpos printer.
  WriteFile(vexla_.settings(), text + "Szuflada=7\n");
  const std::string shown = Ok({"config", "show"});
  EXPECT_NE(shown.find("\ncash drawer: the drawer \"7\" names no drawer pin"), std::string::npos)
      << shown;
  // With a text printer in force the escpos line must be missing altogether, not shown with
  // default values.
  EXPECT_EQ(shown.find("escpos printer:"), std::string::npos) << shown;
  EXPECT_EQ(nlohmann::json::parse(Ok({"config", "show", "--json"}))["escpos"], nullptr);
}

// The frames a display was sent: its two lines each time, trailing blanks removed.
std::vector<std::pair<std::string, std::string>> DisplayFrames(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> frames;
  // A frame opens with ESC @ (initialise), ESC t 18 (table PC852) and the byte 0x0C, and its
  // second line begins after US $ 1 2, which puts the cursor at column 1 of row 2. Frames are
  // found by these exact bytes, so a change in how the program opens a frame must be made here
  // too.
  const std::string start = "\x1b@\x1bt\x12\x0c";
  const std::string second = "\x1f$\x01\x02";
  for (std::size_t at = bytes.find(start); at != std::string::npos;) {
    // For the last frame next is npos, the length below runs past the end and substr cuts it to
    // what is left; at then becomes npos and ends the loop.
    const std::size_t next = bytes.find(start, at + 1);
    const std::string frame = bytes.substr(at + start.size(), next - at - start.size());
    const std::size_t split = frame.find(second);
    auto line = [](const std::string& part) {
      // A part cut out of its frame no longer carries the table selection, so it is put back in
      // front; without it the decoder would not be told which table the Polish letters are in.
      std::vector<std::string> rows = DecodeEscpos("\x1bt\x12" + part).rows;
      std::string text = rows.empty() ? "" : rows[0];
      // Leading blanks go as well, so the comparison does not depend on where in its row a text
      // stands. A row of blanks only becomes empty here, and the next line leaves it empty.
      text.erase(0, text.find_first_not_of(' '));
      return text.erase(text.find_last_not_of(' ') + 1);
    };
    frames.emplace_back(line(frame.substr(0, split)), line(frame.substr(split + second.size())));
    at = next;
  }
  return frames;
}

TEST_F(VexlaCli, TheCustomerDisplayShowsEachItemAndTheAmountDueAndADeadOneStopsNothing) {
  FakeEscposPrinter display(FakeEscposPrinter::Line::kSerial);
  WriteFile(vexla_.settings(), ReadFile(vexla_.settings()) + "[Wyswietlacz]\nPort=" + display.port() + "\n");
  Ok({"receipt", "--no-date"}, kDay[2]);
  // The first amount is quantity times price, 1.25 × 8.40 = 10.50, and the last frame holds the
  // sum, 10.50 + 19.90 + 4.10 = 34.50.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Śliwki węgierki", "10.50"}, {"Łosoś wędzony", "19.90"}, {"Ćwikła", "4.10"},
      {"Do zapłaty:", "34.50"}};
  std::vector<std::pair<std::string, std::string>> frames;
  // The condition also stores the frames, so after the loop they are those of the last look,
  // whether all four came or the two seconds ran out.
  for (int i = 0; i < 200 && (frames = DisplayFrames(display.bytes())).size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(frames, expected);

  vexla_.UseTextPrinter();
  // This port does not exist, yet the receipt must still be printed.
  WriteFile(vexla_.settings(), ReadFile(vexla_.settings()) + "[Wyswietlacz]\nPort=/nonexistent/ttyUSB9:9600\n");
  Ok({"receipt", "--no-date"}, kDay[3]);
  EXPECT_NE(vexla_.paper().find("Woda"), std::string::npos);
  EXPECT_EQ(Ok({"last-receipt"}).find("no receipt"), std::string::npos);
}

TEST_F(VexlaCli, ConfigPrinterDrawerAndDisplayCheckWhatTheyStoreForEscpos) {
  FakeEscposPrinter display(FakeEscposPrinter::Line::kSerial);
  // The order matters, as all cases work on one settings file. The first drawer is refused because
  // the text printer is in force; once the second case has stored an escpos printer, the later
  // drawers are judged by their own pin and times.
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // "" when stored
  } cases[] = {
      {{"config", "drawer", "2"}, "the printer in force is none"},  // the text printer
      {{"config", "printer", "Kasa 80mm,escpos,tcp:127.0.0.1"}, ""},
      {{"config", "printer", "Kasa 58mm,escpos,tcp:127.0.0.1:99999"}, "names no TCP port number"},
      {{"config", "printer", "Kasa 80mm,escpos,/nonexistent/ttyS0:9600"},
       "the serial line /nonexistent/ttyS0 does not exist"},
      {{"config", "printer", "Kasa 80mm,escpos,/dev/ttyS0:1234"}, "speed"},
      {{"config", "printer", "Kasa A4,escpos,tcp:127.0.0.1"}, "on a roll"},
      {{"config", "drawer", "3"}, "names no drawer pin"},
      {{"config", "drawer", "2,1000"}, "pulse time"},
      {{"config", "drawer", "5,100,300", "--after-receipt", "maybe"}, "yes or no"},
      {{"config", "drawer", "5,100,300", "--after-receipt", "yes"}, ""},
      {{"config", "display", "tcp:127.0.0.1"}, "serial line or device"},
      {{"config", "display", "/nonexistent/ttyUSB0:9600"}, "serial line or device"},
      {{"config", "display", display.port()}, ""},
  };
  for (const Case& c : cases) {
    const std::string before = ReadFile(vexla_.settings());
    VexlaRun run = vexla_.Run(c.args);
    const std::string shown = c.args[1] + " " + c.args[2];
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << shown << ": " << run.err;
    } else {
      EXPECT_EQ(run.status, 2) << shown;
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << shown << ": " << run.err;
      // A refusal must leave the file exactly as it was, byte for byte, and not only keep the
      // refused value out.
      EXPECT_EQ(ReadFile(vexla_.settings()), before) << shown;
    }
  }
  // Read after all cases, so this also shows that later refusals left the values stored earlier in
  // place.
  const std::string settings = ReadFile(vexla_.settings());
  for (const std::string& stored : std::vector<std::string>{
           "Paragony=Kasa 80mm,escpos,tcp:127.0.0.1\n", "Szuflada=5,100,300\n",
           "Szuflada po paragonie=1\n", "Port=" + display.port() + "\n"}) {
    EXPECT_NE(settings.find(stored), std::string::npos) << settings;
  }
  // A width no font of a 58 mm roll holds is refused; off clears the drawer and the display.
  Ok({"config", "width", "48"});
  // The same printer text without a width set to 48 is not refused for its width: the roll's font
  // B has 42 columns, as the doctor test has it, and 48 is more than that.
  VexlaRun run = vexla_.Run({"config", "printer", "Kasa 58mm,escpos,tcp:127.0.0.1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("a receipt 48 characters wide fits no font of the 58 mm roll"),
            std::string::npos)
      << run.err;
  Ok({"config", "drawer", "off"});
  Ok({"config", "display", "off"});
  // Switching off keeps the key with an empty value instead of removing the line.
  EXPECT_NE(ReadFile(vexla_.settings()).find("Szuflada=\n"), std::string::npos);
  EXPECT_NE(ReadFile(vexla_.settings()).find("[Wyswietlacz]\nPort=\n"), std::string::npos);
}

TEST_F(VexlaCli, DoctorChecksTheEscposPortItsStateTheTableAndTheCounter) {
  FakeEscposPrinter printer;
  const std::string printer_text = "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n";
  // The status follows the gravest finding: a problem gives 1, while a warning or a printer that
  // stays silent leaves 0. Numer tablicy=47 must win over the number 45 that WPC1250 has by
  // itself.
  struct Case {
    std::string settings;
    PrinterState state;
    int status;
    std::vector<std::string> findings;
  } cases[] = {
      {printer_text, PrinterState::kReady, 0,
       {"ok:      the escpos printer prints 40 characters in font A (48 columns)",
        "ok:      the printer's character table is PC852, selected as ESC t 18",
        "ok:      the printer answers: ready"}},
      {printer_text + "Tablica=WPC1250\nNumer tablicy=47\n", PrinterState::kPaperNearEnd, 0,
       {"the printer's character table is WPC1250, selected as ESC t 47",
        "warning: the printer's paper is near its end"}},
      {printer_text, PrinterState::kCoverOpen, 1, {"problem: the printer's cover is open"}},
      {printer_text, PrinterState::kSilent, 0, {"did not answer its status request"}},
      {"[Drukarka]\nParagony=Kasa 58mm,escpos," + vexla_.paper_file() + "\n", PrinterState::kReady, 0,
       {"in font B (42 columns)", "cannot answer: the printer's state"}},
      {"[Drukarka]\nParagony=Kasa,escpos,/nonexistent/usb/lp0\nTablica=CP437\n", PrinterState::kReady, 1,
       {"problem: [Drukarka] Tablica=CP437 names no table",
        "problem: the printer port /nonexistent/usb/lp0 cannot be opened: No such file or directory"}},
      {printer_text + "Szuflada=7\n[Wyswietlacz]\nPort=/nonexistent/ttyUSB0:9600\n", PrinterState::kReady, 1,
       {"names no drawer pin", "problem: the customer display: the printer port "
                               "/nonexistent/ttyUSB0:9600 cannot be opened",
        "the user needs the group dialout"}},
  };
  for (const Case& c : cases) {
    WriteFile(vexla_.settings(), c.settings);
    // Has an effect only in the cases whose settings name this printer's port; the others are
    // judged by the file or missing device they name.
    printer.SetState(c.state);
    VexlaRun run = vexla_.Run({"doctor"});
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& finding : c.findings) {
      EXPECT_NE(run.out.find(finding), std::string::npos) << finding << "\n" << run.out;
    }
  }
  // The printer is not cleared between cases, so this one check covers every run of the doctor
  // above.
  EXPECT_EQ(printer.bytes(), "");  // the doctor prints nothing
}

}  // namespace
}  // namespace vexla::testing
