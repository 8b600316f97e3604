// The booking path through the C interface: a receipt is booked only while it is open, it is
// journalled before its printout is published and the settings file is replaced after, and
// every failure leaves the books, the record and the settings file as they were, with its
// reason in the error channel.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "platform/gdi.h"
#include "platform/profile.h"
#include "register/journal_books.h"
#include "support/file_faults.h"
#include "support/receipt_helpers.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

// What the C interface tells of the books.
struct Books {
  long double cash = 0;
  // One amount per VAT class, in the order A to E in which _Obroty hands them out.
  long double turnover[5] = {};
  int32_t last_number = 0;

  // Compares the amounts exactly, without a tolerance: books that did not change read back as the
  // same values, so the smallest difference counts as a booking.
  bool operator==(const Books& other) const {
    return cash == other.cash && last_number == other.last_number &&
           std::equal(std::begin(turnover), std::end(turnover), std::begin(other.turnover));
  }
};

// Reads the books with calls of the C interface, and a call that succeeds clears the error
// channel. Tests therefore check the code and the text of a failure first and call this
// afterwards. The number is that of the last booked receipt, one below the "Numer paragonu" of the
// file: after receipt 7 is booked the file holds 8 and this gives 7.
Books ReadBooks() {
  Books books;
  books.cash = _StanKasy();
  _Obroty(&books.turnover[0], &books.turnover[1], &books.turnover[2], &books.turnover[3],
          &books.turnover[4]);
  books.last_number = _NumerParagonu();
  return books;
}

// Copies the text into a string, so what a test compares does not depend on later calls. Reading
// the code or the text leaves the channel as it is, which lets the tests read both in a row.
std::string ErrorText() {
  return vexla_last_error_text();
}

class Booking : public ReceiptFixture {
 protected:
  // Starts from 5.00 in the cash and 7 as the next receipt number. The ASSERT macros leave only
  // this helper when they fail, not the test that called it.
  void Attach(const std::string& keys = "W kasie=5\nNumer paragonu=7") {
    WriteRegisterSettings(keys);
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
    ASSERT_EQ(_PTU(22, 7, 0, 3), 1);
  }
  // Leaves a receipt open that comes to 10.05 + 3.00 = 13.05, so booking it on the default keys
  // takes the cash from 5 to 18.05.
  void OpenReceipt() {
    ASSERT_EQ(_NowyParagon(nullptr), 1);
    ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 10.05L), 1);
    ASSERT_EQ(_Pozycja("Gazeta", 1, VEXLA_KLASA_E, 3.00L), 1);
  }
  // Settles without a discount and without footer lines. The result is the number of the booked
  // receipt, or 0 when nothing could be settled; the amount due is dropped.
  int32_t Pay() {
    long double due = 0;
    return _KlientPlaci(0, &due, nullptr, 0);
  }
  // The next call of the operation fails; the calls of the test must not have been cleared.
  void FailNext(const std::string& operation) {
    // FailAt takes a position among the calls of one operation, so the calls already recorded are
    // counted first. With two EndDoc calls behind it, the third is the one to fail.
    int done = 0;
    for (const platform::RecordedCall& call : recording_.calls())
      done += call.operation == operation;
    recording_.FailAt(operation, done + 1);
  }
  // Takes EndDoc as the sign of publication: a printout that is abandoned gives up its device
  // context without that call.
  bool Ended() const {
    for (const platform::RecordedCall& call : recording_.calls()) {
      if (call.operation == "EndDoc") return true;
    }
    return false;
  }
  // "<what> <settings file>: <strerror>", as the library names a file fault.
  std::string FileFault(const char* what, int error) const {
    return std::string(what) + " " + settings_file() + ": " + std::strerror(error);
  }
};

// _KlientPlaci with no receipt open books nothing, prints nothing and writes nothing.
TEST_F(Booking, PayingWithoutAnOpenReceiptChangesNothing) {
  // Each case brings a freshly attached register, by another way, into a state with no open
  // receipt.
  struct Case {
    const char* opis;
    std::function<void()> before;
  } const cases[] = {
      {"right after _Init", [] {}},
      {"a second time",
       [this] {
         OpenReceipt();
         ASSERT_EQ(Pay(), 7);
       }},
      {"after a cancellation",
       [this] {
         OpenReceipt();
         ASSERT_EQ(_AnulujParagon(), 1);
       }},
      {"after _Reset",
       [this] {
         OpenReceipt();
         ASSERT_EQ(_Reset(), 1);
       }},
      {"after a cash report took the printer",
       [this] {
         OpenReceipt();
         ASSERT_EQ(_DrukujStanKasy(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opis);
    Attach();
    c.before();
    // Drops the calls made while the case was set up, so that the empty list checked below speaks
    // of the refused payment alone.
    recording_.Clear();
    const std::string file = ReadSettings();
    const Books books = ReadBooks();

    // A value no receipt yields: it is still there afterwards only if the refused call did not
    // write the amount due.
    long double due = -1;
    EXPECT_EQ(_KlientPlaci(0, &due, nullptr, 0), 0);
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NO_RECEIPT_OPEN);
    EXPECT_EQ(ErrorText(), "no receipt is open");
    EXPECT_EQ(due, -1.0L);
    EXPECT_TRUE(recording_.calls().empty());
    EXPECT_EQ(ReadSettings(), file);
    EXPECT_EQ(ReadBooks(), books);
    // Each case has to end with no register attached, since the next one writes a new settings
    // file and attaches again.
    _Reset();
    DetachAll();
  }
}

// A journal that cannot take the receipt abandons the printout: nothing reaches the printer,
// and the books, the record and the file stay as they were, also through the last shutdown.
// The journal is made by the first booking, or was there since the register was attached.
TEST_F(Booking, AReceiptTheJournalCannotTakeIsNotPrinted) {
  struct Case {
    FileCall call;
    int error;
    bool journal_before;
  } const cases[] = {
      {FileCall::kOpen, EACCES, false},
      {FileCall::kPwrite, ENOSPC, false},
      {FileCall::kPwrite, ENOSPC, true},
      {FileCall::kFsync, EIO, false},  // the folder of a journal made by this booking
      {FileCall::kFdatasync, EIO, false},
      {FileCall::kFdatasync, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FileCallName(c.call)) + (c.journal_before ? " in a journal" : ""));
    Attach();
    if (c.journal_before) {
      ASSERT_EQ(_Wplata(0, 0), 1);  // the journal starts
      DetachAll();
      ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
      ASSERT_EQ(_PTU(22, 7, 0, 3), 1);
    }
    OpenReceipt();
    recording_.Clear();
    const std::string file = ReadSettings();
    const Books books = ReadBooks();
    {
      testing::FileFault fault(c.call, 1, c.error);
      EXPECT_EQ(Pay(), 0);
      EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_JOURNAL);
    EXPECT_NE(ErrorText().find("nothing was booked"), std::string::npos) << ErrorText();
    EXPECT_FALSE(Ended());
    EXPECT_EQ(recording_.Operations().back(), "DeleteDC");
    EXPECT_EQ(recording_.live_contexts(), 0);
    EXPECT_EQ(ReadSettings(), file);
    EXPECT_EQ(ReadBooks(), books);
    EXPECT_EQ(Pay(), 0);  // the receipt has ended
    _DF_Shutdown();
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
    EXPECT_EQ(Key(RegisterSection(1), "W kasie"), "5");
    EXPECT_EQ(Key(RegisterSection(1), "Obrot A"), "0");
    EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "7");
  }
}

// The journal took the receipt and the settings file cannot be replaced: the receipt is booked
// (the journal is its record), the call says that the file is behind, and the next look at the
// file brings it up to the journal's books. So does the next attach for an old copy put back;
// books the journal never held (the file edited by hand) are taken, the journal says so.
TEST_F(Booking, ASettingsFileBehindTheJournalIsBroughtUpAndAnEditedOneTaken) {
  Attach();
  const std::string old_copy = ReadSettings();
  OpenReceipt();
  {
    testing::FileFault fault(FileCall::kRename, 1, ENOSPC);
    EXPECT_EQ(Pay(), 7);
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_SETTINGS_BEHIND);
  EXPECT_NE(ErrorText().find(FileFault("could not save the books to", ENOSPC)), std::string::npos);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "7");
  EXPECT_EQ(ReadBooks().last_number, 7);
  EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "8");
  DetachAll();

  WriteFile(settings_file(), old_copy);
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "8");
  EXPECT_EQ(Key(RegisterSection(1), "W kasie"), "18.05");
  EXPECT_EQ(_StanKasy(), 18.05L);
  DetachAll();

  WriteFile(settings_file(), std::string("[")
                                 .append(RegisterSection(1))
                                 .append("]\nW kasie=1\nNumer paragonu=20\n"
                                         "[Drukarka]\nParagony=Test,recording,port\n"));
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  EXPECT_EQ(_NumerParagonu(), 19);
  EXPECT_EQ(_StanKasy(), 1.0L);
  DetachAll();
  std::string reason;
  auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason);
  ASSERT_TRUE(journal) << reason;
  std::vector<std::string> kinds;
  for (const journal::Entry& e : journal->List("", "", false)) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "opened", "receipt", "brought_up", "closed",
                                             "brought_up", "opened", "closed", "changed_outside",
                                             "opened", "closed"}));
  EXPECT_EQ(journal->Verify(), "");
}

// A program that lost a booking call's answer asks the journal: by the last call, or by the id
// it kept, also from a later attach.
TEST_F(Booking, TheOutcomeOfABookingCallIsToldByTheJournal) {
  Attach();
  OpenReceipt();
  EXPECT_EQ(Pay(), 7);
  int32_t number = -1;
  char id[128] = "";
  EXPECT_EQ(vexla_booking_outcome(nullptr, &number, id, sizeof id), 1);
  EXPECT_EQ(number, 7);
  const std::string paid = id;
  OpenReceipt();
  {
    testing::FileFault fault(FileCall::kPwrite, 1, ENOSPC);
    EXPECT_EQ(Pay(), 0);
  }
  EXPECT_EQ(vexla_booking_outcome(nullptr, &number, id, sizeof id), 0);
  EXPECT_NE(std::string(id), paid);
  const std::string refused = id;
  ASSERT_EQ(_Wplata(0, 2.0L), 1);
  EXPECT_EQ(vexla_booking_outcome(nullptr, &number, nullptr, 0), 1);
  EXPECT_EQ(number, 0);
  DetachAll();
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  EXPECT_EQ(vexla_booking_outcome(paid.c_str(), &number, nullptr, 0), 1);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(vexla_booking_outcome(refused.c_str(), &number, nullptr, 0), 0);
  DetachAll();
}

// A child forked after a booking call is a program of its own: its ids are made under its own
// process id and never repeat the parent's, which goes on counting as before.
TEST_F(Booking, AForkedChildMakesBookingCallIdsOfItsOwn) {
  const std::string before = reg::NoweWywolanie();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    const std::string made = reg::NoweWywolanie();
    _exit(write(ends[1], made.data(), made.size()) == static_cast<ssize_t>(made.size()) ? 0 : 1);
  }
  close(ends[1]);
  char text[VEXLA_CALL_ID_SIZE] = {};
  const ssize_t got = read(ends[0], text, sizeof text - 1);
  close(ends[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_GT(got, 0);
  const std::string in_child(text, static_cast<std::size_t>(got));
  const std::string after = reg::NoweWywolanie();
  EXPECT_TRUE(in_child.starts_with(std::to_string(child) + "-")) << in_child;
  EXPECT_TRUE(after.starts_with(std::to_string(getpid()) + "-")) << after;
  EXPECT_NE(in_child, after);
  // The parent's next call: its program part, and the count one on.
  const std::size_t part = before.rfind(':');
  EXPECT_EQ(after.substr(0, part + 1), before.substr(0, part + 1));
  EXPECT_EQ(std::stoull(after.substr(part + 1)), std::stoull(before.substr(part + 1)) + 1);
}

// The end of the printout fails after the save: the file is put back byte for byte, a file
// the save created included, and the number is not used up.
TEST_F(Booking, AFailedEndOfThePrintoutPutsTheFileBack) {
  // Without a settings file the save of the books creates one, so putting things back then means
  // removing the file rather than restoring its text.
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "settings file with keys" : "no settings file");
    if (with_file) {
      Attach();
    } else {
      // With no settings file there is no [Drukarka] section to name a printer, so the system
      // profile has to supply the recording device as the default one.
      WriteSystemProfile("[intl]\nsShortDate=yy/mm/dd\n[windows]\ndevice=Test,recording,port\n");
      std::filesystem::remove(settings_file());
      // Attach cannot be used in this case, because it writes the settings file that must not
      // exist.
      ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
    }
    OpenReceipt();
    const std::string file = ReadSettings();
    const Books books = ReadBooks();
    // EndDoc comes after the save, so at this failure the file already holds the new books and has
    // to be turned back.
    FailNext("EndDoc");
    EXPECT_EQ(Pay(), 0);
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_PRINTER);
    EXPECT_EQ(ErrorText(), "the printer could not end the printout");
    // In the case without a file this is the check that the file made by the save is gone again.
    EXPECT_EQ(std::filesystem::exists(settings_file()), with_file);
    EXPECT_EQ(ReadSettings(), file);
    EXPECT_EQ(ReadBooks(), books);
    OpenReceipt();
    // The failed receipt did not use up its number, so the next one carries it: 7 from the keys,
    // or 1, the number a register starts with when no file gives one.
    EXPECT_EQ(Pay(), with_file ? 7 : 1);
    _Reset();
    DetachAll();
  }
}

// When the receipt cannot be taken back from the journal either, it stays booked: the
// journal, the record and the file all hold it.
TEST_F(Booking, ABookingThatCannotBeTakenBackIsKeptInTheRecordToo) {
  int flushes = 0;
  for (const bool count : {true, false}) {
    Attach();
    OpenReceipt();
    FailNext("EndDoc");
    // The last flush of the closing is the one of the entry that takes the receipt back.
    testing::FileFault fault(FileCall::kFdatasync, count ? 0 : flushes, EIO);
    EXPECT_EQ(Pay(), 0);
    flushes = fault.calls();
    if (!count) {
      EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_PRINTER);
      EXPECT_NE(ErrorText().find("the printer could not end the printout; entry "), std::string::npos)
          << ErrorText();
      EXPECT_NE(ErrorText().find("stays in the journal"), std::string::npos);
      EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "8");
      EXPECT_EQ(Key(RegisterSection(1), "W kasie"), "18.05");
      const Books books = ReadBooks();
      EXPECT_EQ(books.last_number, 7);
      EXPECT_EQ(books.cash, 18.05L);
      EXPECT_EQ(books.turnover[0], 10.05L);
    }
    _Reset();
    DetachAll();
  }
}

// A device that reads the books at the moment it publishes the printout.
class BooksAtPublication : public platform::Device {
 public:
  explicit BooksAtPublication(std::function<void()> on_end) : on_end_(std::move(on_end)) {}
  int StartDoc(const platform::DOCINFO&) override { return 1; }
  // Runs the callback inside the call that publishes, so the callback sees the settings file as it
  // is at that moment. The 0 returned counts as success, as the payment that ends with number 7
  // shows.
  int EndDoc() override {
    on_end_();
    return 0;
  }
  int StartPage() override { return 1; }
  int EndPage() override { return 0; }
  // A page 1000 high with text lines of height 1 has far more room than the receipt needs.
  int GetDeviceCaps(int index) override { return index == platform::VERTRES ? 1000 : 100; }
  bool GetTextMetrics(platform::TEXTMETRIC& metrics) override {
    metrics = platform::TEXTMETRIC{};
    metrics.tmHeight = 1;
    return true;
  }
  bool TextOut(int, int, const char*, int) override { return true; }

 private:
  std::function<void()> on_end_;
};

// At the moment the printout is published the journal holds the receipt and the file does not
// yet: the file is a copy, replaced after.
TEST_F(Booking, TheReceiptIsJournalledBeforeItsPrintoutIsPublished) {
  std::vector<std::string> seen;
  const std::string journal_file = journal::JournalPathFor(settings_file());
  platform::RegisterDriver("probe", [&](const char*, const char*) {
    return std::make_unique<BooksAtPublication>([&] {
      std::string reason;
      std::unique_ptr<journal::Journal> journal = journal::Journal::Open(journal_file, false, &reason);
      seen.push_back((journal ? std::to_string(journal->LastBooks()->next_number) : reason) + " " +
                     Key(RegisterSection(1), "Numer paragonu").value_or("-"));
    });
  });
  WriteSettings(std::string("[").append(RegisterSection(1)).append(
      "]\nNumer paragonu=7\n[Drukarka]\nParagony=P,probe,x\n"));
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  OpenReceipt();
  EXPECT_EQ(Pay(), 7);
  ASSERT_EQ(_DrukujStanKasy(), 1);  // a printout that books nothing
  platform::UnregisterDriver("probe");
  EXPECT_EQ(seen, (std::vector<std::string>{"8 7", "8 8"}));
}

TEST_F(Booking, APaymentIsTakenOnlyWhenJournalled) {
  Attach();
  const std::string file = ReadSettings();
  {
    testing::FileFault fault(FileCall::kPwrite, 1, ENOSPC);
    EXPECT_EQ(_Wplata(0, 2.5L), 0);
  }
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_JOURNAL);
  EXPECT_EQ(_StanKasy(), 5.0L);
  EXPECT_EQ(ReadSettings(), file);
  EXPECT_EQ(_Wplata(0, 1.0L), 1);
  EXPECT_EQ(Key(RegisterSection(1), "W kasie"), "6");
  _DF_Shutdown();
  EXPECT_EQ(Key(RegisterSection(1), "W kasie"), "6");
}

TEST_F(Booking, TheLastShutdownReportsAFailedSave) {
  Attach();
  // A second _Init adds a second user, so two shutdowns are needed to detach the register.
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  {
    // The fault waits through both shutdowns. The first one makes no rename and leaves it unused;
    // the second saves the books and meets it.
    testing::FileFault fault(FileCall::kRename, 1, EIO);
    _DF_Shutdown();  // not the last user: nothing is saved
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
    _DF_Shutdown();
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_BOOKS_NOT_SAVED);
  EXPECT_EQ(ErrorText(), FileFault("could not save the books to", EIO));
  // The register is detached even though its save failed, so the shutdown cannot be repeated to
  // save again: the next one only reports that nothing is attached.
  EXPECT_EQ(_Inited(), 0);
  _DF_Shutdown();
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NOT_ATTACHED);
}

// The last user's shutdown ends a receipt still open without publishing it.
TEST_F(Booking, TheLastShutdownAbandonsAnOpenReceipt) {
  Attach();
  OpenReceipt();
  _DF_Shutdown();
  EXPECT_FALSE(Ended());
  EXPECT_EQ(recording_.live_contexts(), 0);
  // Attaching anew starts without a receipt. The one left open before the shutdown does not come
  // back, and paying finds none.
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  EXPECT_EQ(Pay(), 0);
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NO_RECEIPT_OPEN);
}

// Goes through the calls that need a record, each with arguments that are valid in themselves, so
// that the absent record is the only reason to fail.
TEST_F(Booking, EveryCallOnTheRecordFailsAsNotAttachedWithoutOne) {
  // A settings file does exist, and the calls must still neither attach a register by themselves
  // nor change the file.
  WriteRegisterSettings("");
  long double a = 0;
  struct Case {
    const char* name;
    std::function<bool()> failed;
  } const cases[] = {
      {"_StanKasy", [] { return _StanKasy() == 0; }},
      {"_LStanKasy", [] { return _LStanKasy() == 0; }},
      {"_NumerParagonu", [] { return _NumerParagonu() == 0; }},
      {"_Obroty", [&] { return _Obroty(&a, &a, &a, &a, &a) == 0; }},
      {"_LObroty", [&] { return _LObroty(&a, &a, &a, &a, &a) == 0; }},
      {"_Wplata", [] { return _Wplata(0, 1) == 0; }},
      {"_PTU", [] { return _PTU(1, 2, 3, 4) == 0; }},
      {"_UstawWysow", [] { return _UstawWysow(2) == 0; }},
      {"_LadnieDrukuj", [] { return _LadnieDrukuj(1) == 0; }},
      {"_NowyParagon", [] { return _NowyParagon(nullptr) == 0; }},
      {"_Pozycja", [] { return _Pozycja("Chleb", 1, 0, 1) == 0; }},
      {"_KlientPlaci", [&] { return _KlientPlaci(0, &a, nullptr, 0) == 0; }},
      {"_AnulujParagon", [] { return _AnulujParagon() == 0; }},
      {"_DrukujStanKasy", [] { return _DrukujStanKasy() == 0; }},
      {"_RaportZmiany", [] { return _RaportZmiany("Jan") == 0; }},
      {"vexla_set_shift_start", [] { return vexla_set_shift_start(1) == 0; }},
      {"_DF_Shutdown",
       [] {
         // The shutdown returns nothing to compare, so for this entry the error channel alone
         // decides.
         _DF_Shutdown();
         return true;
       }},
  };
  const std::string file = ReadSettings();
  for (const Case& c : cases) {
    // Makes sure before each case that none of the calls so far has attached a register.
    ASSERT_EQ(_Inited(), 0);
    EXPECT_TRUE(c.failed()) << c.name;
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NOT_ATTACHED) << c.name;
    EXPECT_EQ(ErrorText(), "no register is attached (no _Init, or after the last _DF_Shutdown)")
        << c.name;
  }
  EXPECT_EQ(a, 0.0L);
  EXPECT_TRUE(recording_.calls().empty());
  EXPECT_EQ(ReadSettings(), file);
}

// Opening a receipt can fail at three points: no printer is found, its device context cannot be
// made, or the document cannot be started. In the last case the name holds the byte B3, the letter
// ł in the Windows-1250 text of the settings file; the error text gives it in UTF-8 as C5 82.
TEST_F(Booking, APrinterThatCannotStartIsNamed) {
  struct Case {
    const char* opis;
    const char* printer;  // [Drukarka] Paragony
    const char* fail;     // the recording device's call made to fail
    int code;
    const char* text;
  } const cases[] = {
      {"none named", "", "", VEXLA_ERROR_PRINTER,
       "no printer is named: neither [Drukarka] Paragony of the settings file nor the system's "
       "default printer"},
      {"no device", "Kasa 1,recording,port", "CreateDC", VEXLA_ERROR_PRINTER,
       "the printer \"Kasa 1\" could not be started"},
      {"no document", "Kasa \xB3,recording,port", "StartDoc", VEXLA_ERROR_PRINTER,
       "the printer \"Kasa \xC5\x82\" could not start the printout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opis);
    WriteSettings(std::string("[Drukarka]\nParagony=") + c.printer + "\n");
    WriteSystemProfile("[intl]\nsShortDate=yy/mm/dd\n[windows]\ndevice=\n");
    // Without a source for the default printer, and with the empty device entry above, the printer
    // of the machine running the test cannot step in. The former source is kept and put back at
    // the end of the case.
    platform::DefaultPrinterSource source = platform::CurrentDefaultPrinterSource();
    platform::SetDefaultPrinterSource(nullptr);
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
    // Position 1 fits both cases: the cases before stop short of the operation that fails, so it
    // has not been called yet.
    if (*c.fail != '\0') recording_.FailAt(c.fail, 1);
    EXPECT_EQ(_NowyParagon(nullptr), 0);
    EXPECT_EQ(vexla_last_error(), c.code);
    EXPECT_EQ(ErrorText(), c.text);
    // An opening that failed leaves no receipt behind to be paid.
    EXPECT_EQ(Pay(), 0);
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NO_RECEIPT_OPEN);
    platform::SetDefaultPrinterSource(source);
    _Reset();
    DetachAll();
  }
}

// The discount is checked before the receipt is touched, so a refusal costs nothing: the same
// receipt is then paid under its number 7, and that success empties the code and the text.
TEST_F(Booking, ARefusedDiscountLeavesTheReceiptOpenAndSaysWhy) {
  Attach();
  OpenReceipt();
  long double due = -1;
  EXPECT_EQ(_KlientPlaci(0, &due, nullptr, 101), 0);
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_ARGUMENT_REFUSED);
  EXPECT_EQ(ErrorText(), "the discount of 101% is outside 0 to 100");
  EXPECT_EQ(Pay(), 7);
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
  EXPECT_EQ(ErrorText(), "");
}

// Receipt calls made while no receipt is open, and writes that keep their results: each
// failure names its reason.
TEST_F(Booking, OtherFailuresNameTheirReason) {
  Attach();
  // The folder does not exist, so writing there fails with ENOENT without any injected fault.
  const std::string no_folder = dir().file("no-such-folder/x.ini");
  // The cases run in order on one register, so those that need a receipt open it themselves. The
  // expected text is a function because some texts hold a path known only at run time.
  struct Case {
    const char* opis;
    std::function<bool()> failed;
    int code;
    std::function<std::string()> text;
  } const cases[] = {
      {"an item without a receipt", [] { return _Pozycja("Chleb", 1, 0, 1) == 0; },
       VEXLA_ERROR_NO_RECEIPT_OPEN, [] { return "no receipt is open"; }},
      {"a cancellation without a receipt", [] { return _AnulujParagon() == 0; },
       VEXLA_ERROR_NO_RECEIPT_OPEN, [] { return "no receipt is open"; }},
      {"a header line that cannot be saved",
       [] {
         // The fault lives until the lambda returns and so covers just this one save.
         testing::FileFault fault(FileCall::kRename, 1, ENOSPC);
         char text[] = "Sklep";
         return _UstawNaglowek(text) == 0;
       },
       VEXLA_ERROR_BOOKS_NOT_SAVED,
       [this] { return FileFault("could not save the header lines to", ENOSPC); }},
      {"a profile value with a line break",
       [this] { return vexla_profile_write(settings_file().c_str(), "S", "k", "a\nb") == 0; },
       VEXLA_ERROR_ARGUMENT_REFUSED,
       [] {
         return "the key \"k\" or its value cannot be stored: a line break, '=' or a leading "
                "'[', ';' or '#' where it cannot stand";
       }},
      {"a profile file that cannot be written",
       [&] { return vexla_profile_write(no_folder.c_str(), "S", "k", "v") == 0; },
       VEXLA_ERROR_BOOKS_NOT_SAVED,
       [&] { return "could not write " + no_folder + ": " + std::strerror(ENOENT); }},
      {"a cancellation whose printout cannot end",
       [this] {
         OpenReceipt();
         FailNext("EndDoc");
         return _AnulujParagon() == 0;
       },
       VEXLA_ERROR_PRINTER, [] { return "the printer could not end the printout"; }},
      {"a _Reset whose page cannot end",
       [this] {
         // The cancellation that failed in the case before has not blocked the register: a new
         // receipt opens here.
         OpenReceipt();
         FailNext("EndPage");
         return _Reset() == 0;
       },
       VEXLA_ERROR_PRINTER, [] { return "the printer could not end the page"; }},
      {"a negative VAT rate", [] { return _PTU(22, -7, 0, 0) == 0; }, VEXLA_ERROR_ARGUMENT_REFUSED,
       [] { return "the VAT rate of class B is negative or not a finite single real"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opis);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(vexla_last_error(), c.code);
    EXPECT_EQ(ErrorText(), c.text());
  }
}

// The channel belongs to the calling thread, and a call that succeeds clears it.
TEST_F(Booking, TheErrorChannelIsPerThreadAndClearedBySuccess) {
  Attach();
  // No receipt is open here, yet the class is what gets reported: arguments are checked before the
  // state of the receipt. The item without a name in the other thread shows the same.
  EXPECT_EQ(_Pozycja("Chleb", 1, 9, 1), 0);
  ASSERT_EQ(vexla_last_error(), VEXLA_ERROR_ARGUMENT_REFUSED);
  ASSERT_EQ(ErrorText(), "the VAT class 9 is outside 0 (A) to 4 (E)");
  std::thread other([] {
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
    EXPECT_EQ(_Pozycja(nullptr, 1, 0, 1), 0);
    EXPECT_EQ(std::string(vexla_last_error_text()), "no item name was given");
  });
  // Joined before the check, so the other thread's failure has certainly happened and would show
  // here if the channel were shared.
  other.join();
  EXPECT_EQ(ErrorText(), "the VAT class 9 is outside 0 (A) to 4 (E)");
  // A mere query counts as a successful call too and clears the error.
  EXPECT_EQ(_UsersNo(), 1);
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
  EXPECT_EQ(ErrorText(), "");
}

}  // namespace
}  // namespace vexla::testing
