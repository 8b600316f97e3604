// Fault sweeps through the C interface. Each scenario runs once per fault kind counting the
// calls of that kind into the device layer, the file layer (the settings file's and the
// journal's) or the allocator, then once for every k with the k-th such call failing. After
// every call of every run the books are checked: a receipt is booked exactly when its printout
// was published, and then it is in the journal; the journal holds the books before the call or
// the books after it, never a mixture; the record equals the journal's books; a refused booking
// leaves the settings file byte for byte; the error channel names the fault. After every run the
// next attach brings the settings file to the journal's books, the journal verifies, and it
// holds exactly the receipts that were published. The sweep prints how many faults it injected
// and how many runs passed every check.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/devices/recording_device.h"
#include "printer/printer.h"
#include "register/settings.h"
#include "support/books.h"
#include "support/fault_plan.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

enum class Kind { kInit, kShutdown, kOpenReceipt, kItem, kSettle, kCancel, kPayment, kReport, kOther };

struct Step {
  Kind kind;
  std::function<long long()> call;
};

struct Scenario {
  const char* name;
  const char* register_keys;  // extra lines of the register section
  std::vector<Step> steps;
};

const char* const kHeader[] = {"Sklep u Ani", "d:", nullptr};
const char* const kFooter[] = {"Dziekujemy", "d:Zapraszamy", nullptr};

long long Init() {
  return _Init("Ranna", 0, 1, "K1");
}
long long Shutdown() {
  _DF_Shutdown();
  return 1;
}

std::vector<Step> ReceiptSteps(int8_t rabat) {
  return {
      {Kind::kOther, [] { return static_cast<long long>(_PTU(22, 7, 0, 3)); }},
      {Kind::kOpenReceipt, [] { return static_cast<long long>(_NowyParagon(kHeader)); }},
      {Kind::kItem, [] { return static_cast<long long>(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 10.05L)); }},
      {Kind::kItem, [] { return static_cast<long long>(_Pozycja("Mleko", 2, VEXLA_KLASA_B, 1.25L)); }},
      {Kind::kItem, [] { return static_cast<long long>(_Pozycja("Gazeta", 1, VEXLA_KLASA_E, 3.00L)); }},
      {Kind::kSettle,
       [rabat] {
         long double kwota = 0;
         return static_cast<long long>(_KlientPlaci(0, &kwota, kFooter, rabat));
       }},
  };
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

const Step kInitStep{Kind::kInit, &Init};
const Step kShutdownStep{Kind::kShutdown, &Shutdown};

// The name alone, for the test's listing.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::vector<Scenario> Scenarios() {
  return {
      {"GrossReceiptWithDiscountAndFooter", "Paragony w cenach brutto=Tak\n",
       Join({{kInitStep}, ReceiptSteps(10), {kShutdownStep}})},
      {"NetReceiptWithDiscountAndFooter", "Paragony w cenach brutto=Nie\n",
       Join({{kInitStep}, ReceiptSteps(15), {kShutdownStep}})},
      {"Cancellation", "",
       {kInitStep,
        {Kind::kOpenReceipt, [] { return static_cast<long long>(_NowyParagon(nullptr)); }},
        {Kind::kItem, [] { return static_cast<long long>(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 4.5L)); }},
        {Kind::kCancel, [] { return static_cast<long long>(_AnulujParagon()); }},
        // The cancelled receipt is closed: settling it now books nothing.
        {Kind::kSettle,
         [] {
           long double kwota = 0;
           return static_cast<long long>(_KlientPlaci(0, &kwota, nullptr, 0));
         }},
        kShutdownStep}},
      {"PaymentAndCashReports", "",
       {kInitStep,
        {Kind::kPayment, [] { return static_cast<long long>(_Wplata(0, 12.5L)); }},
        {Kind::kReport, [] { return static_cast<long long>(_DrukujStanKasy()); }},
        {Kind::kReport, [] { return static_cast<long long>(_RaportZmiany("Jan Kowalski")); }},
        {Kind::kPayment, [] { return static_cast<long long>(_Wplata(0, -2.25L)); }},
        kShutdownStep}},
      {"HeaderThenReceipt", "",
       Join({{kInitStep,
              {Kind::kOther,
               [] {
                 char tekst[] = "Sklep \"Pod Lipami\"\r\nul. Krotka 1\nNIP 123";
                 return static_cast<long long>(_UstawNaglowek(tekst));
               }}},
             ReceiptSteps(0),
             {kShutdownStep}})},
      {"InitAndShutdownCycles", "",
       Join({{kInitStep, kInitStep, kShutdownStep,
              {Kind::kPayment, [] { return static_cast<long long>(_Wplata(0, 1.0L)); }},
              kShutdownStep, kInitStep},
             ReceiptSteps(0),
             {kShutdownStep, kInitStep, kShutdownStep}})},
  };
}

// What a step does to the books when nothing fails, taken from the run that only counts.
struct Delta {
  long long cash = 0;
  std::array<long long, 5> obrot = {};
};

int CodeForFault(Fault fault) {
  if (IsDeviceFault(fault)) return VEXLA_ERROR_PRINTER;
  if (fault == Fault::kAllocation) return VEXLA_ERROR_OUT_OF_MEMORY;
  return VEXLA_ERROR_BOOKS_NOT_SAVED;
}

// A fault of the journal's commit: nothing is booked. (An open may be the settings file's or
// the journal's, and a folder's sync the journal's first one: for those the books tell.)
bool IsJournalFault(Fault fault) {
  return fault == Fault::kPwrite || fault == Fault::kFsync;
}

// A fault that leaves the settings file's copy of the books behind, after the booking.
bool IsCopyFault(Fault fault) {
  return fault == Fault::kShortWrite || fault == Fault::kRename;
}

// The result of a call in which the fault struck: a job that cannot start or end fails the
// call that needs it, a line that fails to print goes unnoticed, a save that fails fails the
// booking; nullopt where it depends on which line or which file was hit.
std::optional<bool> ExpectedSuccess(Kind kind, Fault fault) {
  const bool job_start = fault == Fault::kCreateDC || fault == Fault::kStartDoc;
  const bool job_end = fault == Fault::kEndPage || fault == Fault::kEndDoc;
  switch (kind) {
    case Kind::kOpenReceipt:
      if (job_start) return false;
      if (fault == Fault::kTextOut) return true;  // lines that fail to print go unnoticed
      return std::nullopt;
    case Kind::kItem:
      if (fault == Fault::kTextOut) return true;
      if (fault == Fault::kAllocation) return false;
      return std::nullopt;
    case Kind::kSettle:
      if (job_end) return false;
      if (fault == Fault::kTextOut || fault == Fault::kAllocation) return true;
      if (IsJournalFault(fault)) return false;  // not booked
      if (IsCopyFault(fault)) return true;      // booked, the file behind
      return std::nullopt;
    case Kind::kCancel:
      if (job_end) return false;
      if (fault == Fault::kTextOut) return true;
      return std::nullopt;
    case Kind::kPayment:
      if (IsJournalFault(fault)) return false;
      if (IsCopyFault(fault)) return true;
      return std::nullopt;
    case Kind::kReport:
      if (job_start) return false;
      if (job_end || fault == Fault::kTextOut || fault == Fault::kAllocation) return true;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

struct Tally {
  int runs = 0;
  int injected = 0;
  int survived = 0;
};
std::map<std::string, Tally>& Tallies() {
  static std::map<std::string, Tally> tallies;
  return tallies;
}

class FaultSweep : public RegisterFixture, public ::testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    vexla_set_message_handler([](const char*, unsigned, void*) {}, nullptr);
  }
  void TearDown() override {
    vexla_set_message_handler(nullptr, nullptr);
    RegisterFixture::TearDown();
  }

  void WriteInitialSettings(const Scenario& scenario) const {
    WriteSettings("[" + RegisterSection(1) +
                  "]\nW kasie=3\nObrot A=100\nObrot B=0\nObrot C=0\nObrot D=0\nObrot E=7\nNumer paragonu=7\n" +
                  scenario.register_keys +
                  "[Drukarka]\nParagony=Test,recording,port\n"
                  "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep\n");
  }

  Books FileBooks() const { return BooksInFile(settings_file(), RegisterSection(1)); }

  // The books that stand: the journal's last ones, the settings file's while there is no journal.
  Books StandingBooks() const {
    std::string reason;
    const auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason);
    if (!journal || !journal->LastBooks()) return FileBooks();
    const journal::Books last = *journal->LastBooks();
    Books books;
    books.w_kasie = last.cash;
    for (std::size_t k = 0; k < 5; ++k) books.obrot[k] = std::to_string(last.turnover[k]);
    books.numer = std::to_string(last.next_number);
    return books;
  }

  // The receipts the journal holds as booked.
  int JournalledReceipts() const {
    std::string reason;
    const auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason);
    std::set<std::string> booked;
    if (!journal) return 0;
    for (const journal::Entry& e : journal->List("", "", false)) {
      if (e.kind == journal::kReceipt) booked.insert(std::to_string(e.seq));
      if (e.kind == journal::kAbandoned) booked.erase(e.detail);
    }
    return static_cast<int>(booked.size());
  }

  // Records a failed check; only the first few of a scenario and fault kind are shown.
  void Check(bool ok, const std::string& what) {
    if (ok) return;
    run_ok_ = false;
    if (++shown_ <= 3) ADD_FAILURE() << where_ << ": " << what;
  }

  // One run of the scenario with the nth call of the fault's kind failing (0: none). Returns
  // how many calls of that kind were made.
  int Run(const Scenario& scenario, Fault fault, int nth) {
    WriteInitialSettings(scenario);
    platform::Recording recording;
    std::optional<FaultPlan> plan;
    plan.emplace(fault, nth, recording);
    run_ok_ = true;
    std::size_t job_start = 0;
    int receipts = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      where_ = std::string(scenario.name) + " with " + FaultName(fault) + " #" +
               std::to_string(nth) + ", step " + std::to_string(i + 1);
      plan->Pause();
      const Books before = StandingBooks();
      const std::string bytes_before = ReadSettings();
      const int users_before = _UsersNo();
      const std::size_t calls_before = recording.calls().size();
      const bool fired_before = plan->fired();
      plan->Resume();

      const long long result = step.call();
      const int code = vexla_last_error();
      const std::string text = vexla_last_error_text();

      plan->Pause();
      const bool struck = plan->fired() && !fired_before;
      for (std::size_t c = calls_before; c < recording.calls().size(); ++c) {
        if (recording.calls()[c].operation == "StartDoc") job_start = c;
      }
      CheckStep(step, i, fault, struck, result, code, text, before, bytes_before, users_before,
                recording, calls_before, job_start);
      if (step.kind == Kind::kSettle && result != 0) ++receipts;
      plan->Resume();
    }
    plan->Pause();
    const int calls = plan->calls();
    const bool fired = plan->fired();
    plan.reset();
    DetachAll();
    printer::Reset();
    CheckNoTemporaries();
    // The next attach: the settings file as the journal has it, and the journal whole.
    where_ = std::string(scenario.name) + " with " + FaultName(fault) + " #" + std::to_string(nth) +
             ", the next attach";
    Check(Init() == 1, "the next attach failed");
    Check(FileBooks() == StandingBooks(), "the settings file " + ToText(FileBooks()) +
                                              " after the next attach, the journal " +
                                              ToText(StandingBooks()));
    DetachAll();
    Check(JournalledReceipts() == receipts, std::to_string(receipts) + " receipts published, " +
                                                std::to_string(JournalledReceipts()) + " journalled");
    std::string reason;
    if (const auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason)) {
      const std::string wrong = journal->Verify();
      Check(wrong.empty(), "the journal does not verify: " + wrong);
    }
    Tally& tally = Tallies()[FaultName(fault)];
    ++tally.runs;
    if (fired) {
      ++tally.injected;
      if (run_ok_) ++tally.survived;
    }
    return calls;
  }

  void CheckStep(const Step& step, std::size_t index, Fault fault, bool struck, long long result,
                 int code, const std::string& text, const Books& before,
                 const std::string& bytes_before, int users_before,
                 const platform::Recording& recording, std::size_t calls_before,
                 std::size_t job_start) {
    const Books after = StandingBooks();
    const bool final_shutdown = step.kind == Kind::kShutdown && users_before == 1;
    const bool succeeded = step.kind == Kind::kShutdown ? code == VEXLA_ERROR_NONE : result != 0;

    // The error channel: cleared by success, set with a reason by failure, and naming the
    // fault in the call that it struck.
    if (step.kind != Kind::kShutdown) {
      if (succeeded) {
        // A booking whose settings file could not be replaced says so.
        const bool behind = code == VEXLA_ERROR_SETTINGS_BEHIND && struck && IsFileFault(fault) &&
                            (step.kind == Kind::kSettle || step.kind == Kind::kPayment);
        Check(code == VEXLA_ERROR_NONE || behind,
              "succeeded but left error " + std::to_string(code) + " " + text);
      } else {
        Check(code != VEXLA_ERROR_NONE && !text.empty(), "failed without a reason");
      }
    }
    if (struck && !succeeded) {
      const int expected = CodeForFault(fault);
      const bool unreadable = IsFileFault(fault) && code == VEXLA_ERROR_SETTINGS_UNREADABLE;
      const bool journal = IsFileFault(fault) && code == VEXLA_ERROR_JOURNAL;
      Check(code == expected || unreadable || journal,
            "error " + std::to_string(code) + " (" + text + "), expected " + std::to_string(expected));
      if (IsFileFault(fault)) {
        Check(text.find(std::strerror(FaultErrno(fault))) != std::string::npos,
              "the reason does not name the system error: " + text);
      }
    }
    if (step.kind == Kind::kShutdown && !struck) {
      const int expected = users_before == 0 ? VEXLA_ERROR_NOT_ATTACHED : VEXLA_ERROR_NONE;
      Check(code == expected, "shutdown reported " + std::to_string(code) + " " + text);
    }
    if (final_shutdown && code == VEXLA_ERROR_NONE) {
      Check(Key(RegisterSection(1), reg::kKluczWysuw).has_value(),
            "the final shutdown reported no failure but saved no paper feed");
    }
    if (struck) {
      if (const std::optional<bool> expected = ExpectedSuccess(step.kind, fault)) {
        Check(succeeded == *expected, "result " + std::to_string(result) + ", expected " +
                                          (*expected ? "success" : "failure"));
      }
    }

    // The books.
    int published = 0;
    std::size_t end_doc = 0;
    for (std::size_t c = calls_before; c < recording.calls().size(); ++c) {
      const platform::RecordedCall& call = recording.calls()[c];
      if (call.operation == "EndDoc" && !call.failed) {
        ++published;
        end_doc = c;
      }
    }
    switch (step.kind) {
      case Kind::kSettle:
        Check((result != 0) == (published > 0),
              "receipt " + std::to_string(result) + " but " + std::to_string(published) +
                  " printout(s) published");
        if (result != 0) {
          CheckBooked(index, before, after, result);
          if (published > 0) CheckPaper(recording, job_start, end_doc, before, after);
          CheckJournalled(result);
        } else {
          Check(ReadSettings() == bytes_before, "a refused receipt changed the file");
          Check(after == before, "a refused receipt changed the books");
        }
        break;
      case Kind::kPayment:
        if (result != 0) {
          CheckBooked(index, before, after, 0);
        } else {
          Check(ReadSettings() == bytes_before, "a refused payment changed the file");
          Check(after == before, "a refused payment changed the books");
        }
        break;
      default:
        Check(after == before, "books changed from " + ToText(before) + " to " + ToText(after));
        break;
    }
    if (const std::optional<Books> record = BooksOfRecord()) {
      Check(*record == after, "record " + ToText(*record) + " but journal " + ToText(after));
    }
  }

  static std::string ToText(const Books& books) {
    std::ostringstream out;
    out << books;
    return out.str();
  }

  // The file moved from the books before to those before plus what the step books when
  // nothing fails: all of it, and the next number for a receipt.
  void CheckBooked(std::size_t index, const Books& before, const Books& after, long long numer) {
    const Amounts a = AmountsOf(before);
    const Amounts b = AmountsOf(after);
    const Delta& delta = deltas_[index];
    Check(b.cash - a.cash == delta.cash, "cash moved by " + std::to_string(b.cash - a.cash) +
                                             ", expected " + std::to_string(delta.cash));
    for (std::size_t k = 0; k < 5; ++k) {
      Check(b.obrot[k] - a.obrot[k] == delta.obrot[k],
            "turnover " + std::to_string(k) + " moved by " + std::to_string(b.obrot[k] - a.obrot[k]));
    }
    if (numer != 0) {
      Check(numer == a.numer, "receipt " + std::to_string(numer) + " booked over next " + before.numer);
      Check(b.numer == a.numer + 1, "next number " + after.numer + " after " + before.numer);
    } else {
      Check(b.numer == a.numer, "a payment moved the receipt number");
    }
  }

  // What the published paper shows is what was booked: the receipt number and the amount due.
  void CheckPaper(const platform::Recording& recording, std::size_t from, std::size_t to,
                  const Books& before, const Books& after) {
    const std::string numer = "PARAGON NR. K1/" + before.numer;
    const long long due = AmountsOf(after).cash - AmountsOf(before).cash;
    char amount[64];
    std::snprintf(amount, sizeof amount, "Kwota nale\xBFno\x9C" "ci wynosi %lld.%02lld", due / 100,
                  due % 100);
    for (std::size_t c = from; c <= to; ++c) {
      const platform::RecordedCall& call = recording.calls()[c];
      if (call.operation != "TextOut" || call.failed) continue;
      if (call.text.find("PARAGON NR.") != std::string::npos) {
        Check(call.text.find(numer) != std::string::npos, "paper shows " + call.text + ", booked " + numer);
      }
      if (call.text.find("Kwota nale") != std::string::npos) {
        Check(call.text.find(amount) != std::string::npos, "paper shows " + call.text + ", booked " + amount);
      }
    }
  }

  // The receipt the call booked is in the journal, booked.
  void CheckJournalled(long long numer) {
    std::string reason;
    const auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason);
    Check(journal && journal->ReceiptEntry(static_cast<std::int32_t>(numer)).has_value(),
          "receipt " + std::to_string(numer) + " is not in the journal " + reason);
  }

  void CheckNoTemporaries() {
    for (const auto& entry : std::filesystem::directory_iterator(dir().path())) {
      const std::string name = entry.path().filename().string();
      Check(name.find(".tmp") == std::string::npos, "left behind: " + name);
    }
  }

  // The counting run: also what each booking step does when nothing fails.
  void TakeDeltas(const Scenario& scenario) {
    WriteInitialSettings(scenario);
    platform::Recording recording;
    deltas_.assign(scenario.steps.size(), Delta{});
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Amounts a = AmountsOf(StandingBooks());
      scenario.steps[i].call();
      const Amounts b = AmountsOf(StandingBooks());
      deltas_[i].cash = b.cash - a.cash;
      for (std::size_t k = 0; k < 5; ++k) deltas_[i].obrot[k] = b.obrot[k] - a.obrot[k];
    }
    DetachAll();
    printer::Reset();
  }

  bool run_ok_ = true;
  int shown_ = 0;
  std::string where_;
  std::vector<Delta> deltas_;
};

TEST_P(FaultSweep, EveryFaultLeavesTheBooksWhole) {
  const Scenario& scenario = GetParam();
  TakeDeltas(scenario);
  for (Fault fault : kAllFaults) {
    shown_ = 0;
    const int calls = Run(scenario, fault, 0);
    for (int nth = 1; nth <= calls; ++nth) Run(scenario, fault, nth);
  }
  std::cout << "[ sweep    ] " << scenario.name << ":";
  for (const auto& [name, tally] : Tallies()) {
    std::cout << " " << name << " " << tally.survived << "/" << tally.injected;
  }
  std::cout << " (survived/injected)\n";
  Tallies().clear();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(Scenarios()),
                         [](const auto& scenario_info) { return std::string(scenario_info.param.name); });

}  // namespace
}  // namespace vexla::testing
