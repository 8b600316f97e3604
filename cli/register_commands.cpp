// Commands that attach to the register: receipts, cash, turnover, reports, settings of the books.

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "books.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "program_settings.h"
#include "receipt_input.h"
#include "receipt_issue.h"
#include "register/settings.h"
#include "session.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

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

// Tells a change that went through, unless --quiet; --json gives the document instead.
void Confirm(const Context& context, const std::string& line, const nlohmann::json& document) {
  if (context.json) {
    EmitJson(document);
  } else if (!context.options.quiet) {
    Say(line);
  }
}

nlohmann::json OutcomeJson(const ReceiptRequest& receipt, const ReceiptOutcome& outcome) {
  nlohmann::json line = {{"line", receipt.line}, {"cancelled", outcome.cancelled}};
  if (outcome.cancelled) {
    line["number"] = nullptr;
  } else {
    line["number"] = outcome.number;
    line["amount_due"] = Cents(outcome.amount_due);
  }
  return line;
}

std::string OutcomeText(const ReceiptOutcome& outcome) {
  if (outcome.cancelled) return "receipt " + std::to_string(outcome.number) + ": cancelled";
  return "receipt " + std::to_string(outcome.number) + ": amount due " +
         Money(outcome.amount_due);
}

RegisterState StateOf(const Books& books) {
  return {books.width, books.gross, books.cash, books.turnover};
}

// The rates of a run: --rates, else those `config rates` stored, else 23,8,5,0.
VatRates RunRates(const std::string& file, const std::optional<std::string>& given) {
  if (given) return ParseRates(*given);
  if (std::optional<std::string> stored = ProfileReadKey(file, kProgramSection, kRatesKey)) {
    return ParseRates(*stored, std::string("the rates stored in ") + file + " [" +
                                   kProgramSection + "] " + kRatesKey);
  }
  return kDefaultRates;
}

// The receipts of the input from the line `from` on.
std::vector<ReceiptRequest> FromLine(std::vector<ReceiptRequest> receipts, size_t from) {
  std::erase_if(receipts, [from](const ReceiptRequest& r) { return r.line < from; });
  if (receipts.empty()) {
    throw Refusal("--from " + std::to_string(from) + ": no receipt begins on or after that line");
  }
  return receipts;
}

// The summary of a run that the library stopped: which receipts were issued and which not.
void TellStoppedRun(const std::vector<ReceiptRequest>& receipts,
                    const std::vector<ReceiptOutcome>& outcomes, const std::string& reason,
                    const std::string& file) {
  const ReceiptRequest& failed = receipts[outcomes.size()];
  std::string issued;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    issued += (i > 0 ? ", " : "") + std::string("line ") + std::to_string(receipts[i].line) +
              (outcomes[i].cancelled ? " (cancelled)"
                                     : " (receipt " + std::to_string(outcomes[i].number) + ")");
  }
  std::string not_issued;
  for (size_t i = outcomes.size(); i < receipts.size(); ++i) {
    not_issued += (i > outcomes.size() ? ", " : "") + std::to_string(receipts[i].line);
  }
  std::fprintf(stderr, "vexla: line %zu: %s\n", failed.line, reason.c_str());
  std::fprintf(stderr, "vexla: issued: %s\n", issued.empty() ? "none" : issued.c_str());
  std::fprintf(stderr, "vexla: not issued: line(s) %s\n", not_issued.c_str());
  std::fprintf(stderr, "vexla: to issue the rest: vexla receipt --from %zu %s\n", failed.line,
               file.c_str());
}

void ReportCash(const Context& context, long double cash) {
  if (context.json) {
    EmitJson({{"cash", Cents(cash)}});
  } else {
    Say("cash in drawer: " + Money(cash));
  }
}

// Whether a printout has somewhere to go: a printer named in the settings file, the system
// profile or by CUPS.
bool PrinterNamed() {
  char buffer[8];
  const char* source = nullptr;
  return vexla_printer_in_force(buffer, static_cast<int>(sizeof buffer), &source) > 0;
}

std::string LocalStamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

int RunReceipts(const Context& context, const ReceiptOptions& options) {
  std::optional<std::string> given = options.rates;
  if (given) ParseRates(*given);  // refused before the input is read
  std::vector<ReceiptRequest> receipts =
      FromLine(ParseReceipts(ReadInput(options.file)), options.from);

  RegisterSession session(context.options, RegisterSession::kLater);
  const VatRates run_rates = RunRates(session.settings_file(), given);
  CheckReceiptsFit(receipts, run_rates,
                   StateOf(ReadBooks(session.settings_file(), session.section())));
  session.Attach();

  ProgressBar progress(context.options.quiet || context.json ? 0 : receipts.size());
  std::vector<ReceiptOutcome> outcomes;
  std::optional<std::string> stopped;
  for (const ReceiptRequest& receipt : receipts) {
    progress.Hide();
    try {
      outcomes.push_back(
          IssueReceipt(receipt, receipt.rates.value_or(run_rates), !options.no_date));
    } catch (const Failure& failure) {
      stopped = failure.what();
      break;
    }
    if (!context.json) Say(OutcomeText(outcomes.back()));
    MessageLog::Instance().WarnPending();
    progress.Show(outcomes.size());
  }
  progress.Hide();
  if (!stopped) {
    try {
      session.Close();
    } catch (const Failure& failure) {
      stopped = failure.what();
    }
  }

  if (context.json) {
    nlohmann::json document = {{"receipts", nlohmann::json::array()},
                               {"not_issued", nlohmann::json::array()}};
    for (size_t i = 0; i < outcomes.size(); ++i) {
      document["receipts"].push_back(OutcomeJson(receipts[i], outcomes[i]));
    }
    for (size_t i = outcomes.size(); i < receipts.size(); ++i) {
      document["not_issued"].push_back(receipts[i].line);
    }
    if (stopped) {
      document["stopped"] = {{"reason", *stopped}};
      if (outcomes.size() < receipts.size()) {
        document["stopped"]["line"] = receipts[outcomes.size()].line;
      }
    }
    EmitJson(document);
  }
  if (!stopped) return 0;
  if (outcomes.size() == receipts.size() || receipts.size() == 1) {
    std::fprintf(stderr, "vexla: %s\n", stopped->c_str());
  } else {
    TellStoppedRun(receipts, outcomes, *stopped, options.file);
  }
  return kExitFailure;
}

void RunCash(const Context& context, bool print) {
  if (!print) {
    BooksReader books(context.options);
    ReportCash(context, books.Read().cash);
    return;
  }
  RegisterSession session(context.options);
  MessageLog::Instance().Clear();
  if (_DrukujStanKasy() == 0) FailWith("the cash state could not be printed");
  long double cash = _StanKasy();
  session.Close();
  ReportCash(context, cash);
}

void RunPayment(const Context& context, const std::string& amount_text, bool pay_out, bool slip) {
  const std::string command = pay_out ? "pay-out" : "pay-in";
  long double amount = 0;
  if (!ParseDecimal(amount_text, amount)) {
    throw Refusal(command + ": \"" + amount_text + "\" is not an amount (write it like 12.50)");
  }
  if (!IsWholeHundredths(amount)) {
    throw Refusal(command + ": \"" + amount_text + "\" has more than two decimals; cash is " +
                  "counted in whole grosze");
  }
  // A negative pay-in has always taken cash out: it is a pay-out.
  if (!pay_out && amount < 0) {
    pay_out = true;
    amount = -amount;
  }
  if (!(amount > 0)) throw Refusal(command + ": the amount must be more than 0");

  RegisterSession session(context.options, RegisterSession::kLater);
  const long double cash = ReadBooks(session.settings_file(), session.section()).cash;
  if (pay_out && std::roundl(amount * 100) > std::roundl(cash * 100)) {
    throw Refusal(command + ": " + Money(amount) + " is more than the " + Money(cash) +
                  " in the drawer");
  }
  const long double change = pay_out ? -amount : amount;
  if (!CashStoredExactly(cash + change)) {
    throw Refusal(command + ": " + amount_text + " would take the cash in the drawer (" +
                  Money(cash) + ") beyond what the settings file stores to the grosz, " +
                  Money(kLargestExactCash));
  }
  session.Attach();
  MessageLog::Instance().Clear();
  if (_Wplata(0, change) == 0) FailWith("the payment was not recorded");
  const long double now = _StanKasy();
  if (slip && PrinterNamed() && _DrukujStanKasy() == 0) {
    FailWith("the payment is booked (cash in drawer: " + Money(now) +
             "), but its slip could not be printed");
  }
  session.Close();
  if (context.json) {
    EmitJson({{pay_out ? "paid_out" : "paid_in", Cents(amount)}, {"cash", Cents(now)}});
  } else {
    Say("cash in drawer: " + Money(now));
  }
}

void RunTurnover(const Context& context) {
  BooksReader reader(context.options);
  const Books books = reader.Read();
  nlohmann::json classes = nlohmann::json::object();
  for (size_t i = 0; i < books.turnover.size(); ++i) {
    std::string name(1, static_cast<char>('A' + i));
    const long double amount = static_cast<long double>(books.turnover[i]) / 100;
    if (context.json) {
      classes[name] = Cents(amount);
    } else {
      Say("turnover " + name + ": " + Money(amount));
    }
  }
  if (context.json) EmitJson(classes);
}

void RunShiftReport(const Context& context, const std::string& cashier_utf8) {
  std::string cashier = ToCp1250(cashier_utf8, "cashier");
  // Every attachment starts a shift at the saved cash. The shift that began at an earlier
  // report is resumed by handing its opening cash back to the attached record; the books
  // themselves are never rewritten for it.
  RegisterSession session(context.options);
  const std::string& file = session.settings_file();
  const std::string& section = session.section();
  long double start = _StanKasy();
  std::optional<std::string> stored = ProfileReadKey(file, section, ShiftStartKey());
  // A record that other programs hold already carries its shift: this run only joined it.
  if (_UsersNo() > 1) stored.reset();
  if (stored) {
    start = reg::CzytajKwote(*stored);
    if (vexla_set_shift_start(start) == 0) FailWith("the start of the shift could not be restored");
  }

  MessageLog::Instance().Clear();
  const long double current = _StanKasy();
  const std::string date = LocalStamp("%Y-%m-%d"), time = LocalStamp("%H:%M:%S");
  if (_RaportZmiany(cashier.c_str()) == 0) FailWith("the shift report could not be printed");
  session.Close();
  // The new shift starts with the cash just saved.
  ProfileWrite(file, section, ShiftStartKey(), ProfileRead(file, section, reg::kKluczWKasie, "0"),
               "the start of the new shift");
  Confirm(context, "shift report printed",
          {{"register", context.options.register_number},
           {"shift", context.options.shift},
           {"cashier", cashier_utf8},
           {"date", date},
           {"time", time},
           {"start", Cents(start)},
           {"current", Cents(current)},
           {"income", Cents(current - start)}});
}

void RunLastReceipt(const Context& context) {
  BooksReader reader(context.options);
  // As _NumerParagonu: the number before the next one, modulo 2^32.
  const int32_t number = static_cast<int32_t>(
      static_cast<uint32_t>(reader.Read().next_receipt) - 1u);
  if (context.json) {
    EmitJson({{"last_receipt", number}});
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
  ProfileWrite(file, reg::kSekcjaNaglowka, reg::KluczLiniiNaglowka(static_cast<int>(end)), "",
               "the end of the header");
  Confirm(context,
          clear ? "header cleared" : "header stored: " + std::to_string(lines.size()) + " line(s)",
          {{"header_lines", clear ? 0 : lines.size()}});
}

void RunFeed(const Context& context, int lines) {
  if (lines < 0 || lines > 999) throw Refusal("feed: the number of lines must be from 0 to 999");
  RegisterSession session(context.options);
  if (_UstawWysow(static_cast<int16_t>(lines)) == 0) FailWith("the paper feed was not set");
  session.Close();  // saves it
  Confirm(context, "paper feed: " + std::to_string(lines) + " line(s)", {{"feed", lines}});
}

}  // namespace vexla::cli
