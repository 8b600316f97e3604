// Commands that attach to the register: receipts, cash, turnover, reports, settings of the books.

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "receipt_input.h"
#include "receipt_issue.h"
#include "session.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

// Amounts in the program's JSON output: to the hundredth, as the printouts show them.
double Cents(long double amount) {
  return static_cast<double>(std::roundl(amount * 100) / 100);
}

std::string Money(long double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf", amount);
  return text;
}

// Lines the library writes to standard output (the text device) must not overtake ours.
void Say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

std::string ReadInput(const std::string& file) {
  if (file.empty() || file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Refusal("cannot read " + file + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A bar on standard error for batches long enough to wait for, only on a terminal. It is
// erased before anything else is written, so it always stands below the output.
class ProgressBar {
 public:
  explicit ProgressBar(size_t total)
      : total_(total), shown_(total >= 10 && isatty(STDERR_FILENO)) {}
  ~ProgressBar() { Hide(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Show(size_t done) {
    if (!shown_) return;
    constexpr size_t kWidth = 30;
    size_t filled = done * kWidth / total_;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done, total_);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Hide() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  size_t total_;
  bool shown_;
  bool drawn_ = false;
};

void Report(const Context& context, const ReceiptOutcome& outcome) {
  if (context.json) {
    nlohmann::json line = {{"number", outcome.number}, {"cancelled", outcome.cancelled}};
    if (!outcome.cancelled) line["amount_due"] = Cents(outcome.amount_due);
    Say(line.dump());
  } else if (outcome.cancelled) {
    Say("receipt " + std::to_string(outcome.number) + ": cancelled");
  } else {
    Say("receipt " + std::to_string(outcome.number) + ": amount due " + Money(outcome.amount_due));
  }
}

void ReportCash(const Context& context) {
  long double cash = _StanKasy();
  if (context.json) {
    Say(nlohmann::json{{"cash", Cents(cash)}}.dump());
  } else {
    Say("cash in drawer: " + Money(cash));
  }
}

long double ScanAmount(const std::string& text) {
  // The library reads "W kasie" as the longest leading decimal number; so does this.
  return std::strtold(text.c_str(), nullptr);
}

}  // namespace

void RunReceipts(const Context& context, const std::string& file,
                 const std::optional<std::string>& rates) {
  VatRates run_rates = rates ? ParseRates(*rates) : kDefaultRates;
  std::vector<ReceiptRequest> receipts = ParseReceipts(ReadInput(file));

  RegisterSession session(context.options);
  ProgressBar progress(receipts.size());
  for (size_t i = 0; i < receipts.size(); ++i) {
    progress.Hide();
    ReceiptOutcome outcome;
    try {
      outcome = IssueReceipt(receipts[i], receipts[i].rates.value_or(run_rates));
    } catch (const Failure& failure) {
      if (receipts.size() == 1) throw;
      throw Failure("receipt " + std::to_string(i + 1) + " of " + std::to_string(receipts.size()) +
                    ": " + failure.what());
    }
    Report(context, outcome);
    MessageLog::Instance().WarnPending();
    progress.Show(i + 1);
  }
}

void RunCash(const Context& context, bool print) {
  RegisterSession session(context.options);
  if (print) {
    MessageLog::Instance().Clear();
    if (_DrukujStanKasy() == 0) FailWith("the cash state could not be printed");
  }
  ReportCash(context);
}

void RunPayIn(const Context& context, const std::string& amount) {
  long double value = 0;
  if (!ParseDecimal(amount, value)) {
    throw Refusal("\"" + amount + "\" is not an amount (write it like 12.50 or -20)");
  }
  RegisterSession session(context.options);
  if (_Wplata(0, value) == 0) FailWith("the payment was not recorded");
  // The library saves the cash at once but does not report a failed save: read it back in
  // the form the library writes it (rounded to double, 12 significant digits).
  char saved[32];
  std::snprintf(saved, sizeof saved, "%.12g", static_cast<double>(_StanKasy()));
  if (ProfileRead(session.settings_file(), session.section(), "W kasie", "") != saved) {
    FailWith("the payment could not be saved in " + session.settings_file());
  }
  ReportCash(context);
}

void RunTurnover(const Context& context) {
  RegisterSession session(context.options);
  long double turnover[5] = {};
  if (_Obroty(&turnover[0], &turnover[1], &turnover[2], &turnover[3], &turnover[4]) == 0) {
    FailWith("the turnover could not be read");
  }
  nlohmann::json classes = nlohmann::json::object();
  for (int i = 0; i < 5; ++i) {
    std::string name(1, static_cast<char>('A' + i));
    if (context.json) {
      classes[name] = Cents(turnover[i]);
    } else {
      Say("turnover " + name + ": " + Money(turnover[i]));
    }
  }
  if (context.json) Say(classes.dump());
}

void RunShiftReport(const Context& context, const std::string& cashier_utf8) {
  std::string cashier = ToCp1250(cashier_utf8, "cashier");
  // Every attachment starts a shift at the saved cash. The shift that began at an earlier
  // report is resumed by handing its opening cash back to the attached record; the books
  // themselves are never rewritten for it.
  RegisterSession session(context.options);
  const std::string& file = session.settings_file();
  const std::string& section = session.section();
  std::optional<std::string> start = ProfileReadKey(file, section, ShiftStartKey());
  if (start && vexla_set_shift_start(ScanAmount(*start)) == 0) {
    FailWith("the start of the shift could not be restored");
  }

  MessageLog::Instance().Clear();
  if (_RaportZmiany(cashier.c_str()) == 0) FailWith("the shift report could not be printed");
  session.Close();
  // The new shift starts with the cash just saved.
  ProfileWrite(file, section, ShiftStartKey(), ProfileRead(file, section, "W kasie", "0"),
               "the start of the new shift");
  Say("shift report printed");
}

void RunLastReceipt(const Context& context) {
  RegisterSession session(context.options);
  int32_t number = _NumerParagonu();
  if (context.json) {
    Say(nlohmann::json{{"last_receipt", number}}.dump());
  } else {
    Say(number > 0 ? "last receipt: " + std::to_string(number) : "no receipt issued yet");
  }
}

void RunHeader(const Context& context, const std::vector<std::string>& lines, bool clear) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string what = "header line " + std::to_string(i + 1);
    std::string line = ToCp1250(lines[i], what);
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
      throw Refusal(what + ": a line must be non-empty and hold no line break");
    }
    // A stored header line is read back into 79 bytes.
    if (line.size() > 78) throw Refusal(what + ": longer than 78 characters");
    joined += (i > 0 ? "\n" : "") + line;
  }
  if (!clear && lines.empty()) throw Refusal("header: give the lines, or --clear");

  SelectSettingsFile(context.options);
  std::string file = SettingsFile();
  if (!clear) {
    MessageLog::Instance().Clear();
    if (_UstawNaglowek(joined.data()) == 0) FailWith("the header lines could not be stored");
  }
  // Lines of an earlier, longer header stay in the file: an empty line after the new ones
  // ends the list there.
  size_t end = clear ? 0 : lines.size();
  ProfileWrite(file, ToCp1250("Nagłówek paragonu", "section"), "linia" + std::to_string(end), "",
               "the end of the header");
  Say(clear ? "header cleared" : "header stored: " + std::to_string(lines.size()) + " line(s)");
}

void RunFeed(const Context& context, int lines) {
  if (lines < 0 || lines > 999) throw Refusal("feed: the number of lines must be from 0 to 999");
  RegisterSession session(context.options);
  if (_UstawWysow(static_cast<int16_t>(lines)) == 0) FailWith("the paper feed was not set");
  session.Close();  // saves it
  Say("paper feed: " + std::to_string(lines) + " line(s)");
}

}  // namespace vexla::cli
