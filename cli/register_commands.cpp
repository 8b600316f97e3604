// Commands that attach to the register: receipts, cash, turnover, reports, settings of the books.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_files.h"
#include "batch_mark.h"
#include "books.h"
#include "commands.h"
#include "errors.h"
#include "folder_access.h"
#include "output.h"
#include "program_settings.h"
#include "receipt_input.h"
#include "platform/devices/escpos_commands.h"
#include "receipt_issue.h"
#include "register/settings.h"
#include "session.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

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

nlohmann::json OutcomeJson(const IssuedReceipt& issued) {
  const ReceiptOutcome& outcome = issued.outcome;
  nlohmann::json line = {{"line", issued.line}, {"cancelled", outcome.cancelled}};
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
  if (outcome.answer_lost) {
    return "receipt " + std::to_string(outcome.number) +
           ": booked (the register service went before it answered; the books hold it)";
  }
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

// Text that may be as long as the batch, written in pieces as it grows.
class PiecewiseText {
 public:
  explicit PiecewiseText(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
  PiecewiseText& operator<<(std::string_view piece) {
    text_ += piece;
    if (text_.size() >= kPiece) Flush();
    return *this;
  }
  PiecewiseText& operator<<(size_t number) { return *this << std::string_view(std::to_string(number)); }
  void Flush() {
    if (!text_.empty()) write_(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = 1 << 16;
  std::function<void(const std::string&)> write_;
  std::string text_;
};

void WriteToStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Where the run keeps files of its own: the system's temporary folder, else the settings
// file's folder, which the run must be able to write in any case.
std::vector<std::string> PrivateFolders(const RegisterOptions& options) {
  std::vector<std::string> folders;
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (!error) folders.push_back(temp.string());
  try {
    SelectSettingsFile(options);
    const std::filesystem::path folder = std::filesystem::path(SettingsFile()).parent_path();
    folders.push_back(folder.empty() ? "." : folder.string());
  } catch (const Failure&) {
    MessageLog::Instance().Clear();
  }
  return folders;
}

// What the receipts of a run are checked against before any prints.
struct FitBasis {
  VatRates rates;
  RegisterState state;
  bool operator==(const FitBasis&) const = default;
};

FitBasis ReadFitBasis(const std::string& file, const std::string& section,
                      const std::optional<std::string>& given) {
  const VatRates rates = RunRates(file, given);
  return {rates, StateOf(ReadBooks(file, section))};
}

// The basis as the settings file holds it before the register is taken, so that the one
// reading of the input that checks it can check the fit as well; nullopt when it cannot be read
// now (the reason is told in its turn, after any refusal of the input).
std::optional<FitBasis> ForeseeFitBasis(const RegisterOptions& options,
                                        const std::optional<std::string>& given) {
  try {
    SelectSettingsFile(options);
    return ReadFitBasis(SettingsFile(), RegisterSection(options.register_number), given);
  } catch (const std::runtime_error&) {  // a Failure or a Refusal
    MessageLog::Instance().Clear();
    return std::nullopt;
  }
}

// What reading a batch through found.
struct BatchCheck {
  size_t count = 0;  // receipts on or after the line --from
  std::optional<FitBasis> basis;  // what the fit was checked against, if it was
  // The first receipt that does not fit (0: the register itself) and the refusal after the
  // receipt's name, which depends on the count.
  std::optional<std::pair<size_t, std::string>> misfit;

  void RefuseMisfit() const {
    if (!misfit) return;
    if (misfit->first == 0) throw Refusal(misfit->second);
    throw Refusal(ReceiptName(misfit->first, count == 1) + misfit->second);
  }
};

// Reads every receipt of the input with its checks, refusing the first that fails them, and
// checks the fit of those from the line `from` on against `basis`, when known.
BatchCheck CheckBatch(std::istream& input, size_t from, const std::optional<FitBasis>& basis) {
  BatchCheck check;
  check.basis = basis;
  std::optional<ReceiptFitCheck> fit;
  if (basis) {
    try {
      fit.emplace(basis->rates, basis->state);
    } catch (const Refusal& refusal) {
      check.misfit.emplace(0, refusal.what());
    }
  }
  ParallelReceiptReader reader(input);
  while (std::optional<ReceiptRequest> receipt = reader.Next()) {
    if (receipt->line < from) continue;
    ++check.count;
    if (!fit) continue;
    const std::string where = ReceiptName(receipt->line, false);
    try {
      fit->Check(*receipt, where);
    } catch (const Refusal& refusal) {
      check.misfit.emplace(receipt->line, std::string(refusal.what()).substr(where.size()));
      fit.reset();
    }
  }
  if (check.count == 0) {
    throw Refusal("--from " + std::to_string(from) + ": no receipt begins on or after that line");
  }
  return check;
}

// Calls `each` with the line of every receipt from `failed` on, the receipts a stopped run did
// not issue.
void ForEachNotIssued(std::istream& input, size_t failed, const std::function<void(size_t)>& each) {
  each(failed);
  ReceiptReader reader(input);
  while (std::optional<size_t> line = reader.SkipReceipt()) {
    if (*line > failed) each(*line);
  }
}

// A path from the root, as a run in any folder names it.
std::string FromRoot(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The command that issues the rest of a stopped run as the run would have issued it: on the
// same settings file and register, with the same identifier, rates and dating, and with the
// environment's entries that chose the printer and the date order; the input named from the
// root, so that it works from any folder.
std::string ResumeCommand(const Context& context, const ReceiptOptions& options,
                          const std::string& settings_file, const VatRates& rates, size_t from) {
  std::string command;
  for (const char* name : {"VEXLA_WIN_INI", "CUPS_SERVER", "PRINTER", "LPDEST"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string given = value;
    command += std::string(name) + "=" +
               ShellWord(std::string_view(name) == "VEXLA_WIN_INI" ? FromRoot(given) : given) + " ";
  }
  command += "vexla --settings " + ShellWord(FromRoot(settings_file)) + " --register " +
             std::to_string(context.options.register_number);
  if (!context.options.register_id.empty()) {
    command += " --id " + ShellWord(context.options.register_id);
  }
  command += " receipt --rates " + FormatRates(rates) + (options.no_date ? " --no-date" : "") +
             " --from " + std::to_string(from) + " " +
             (options.file == "-" ? std::string("-") : ShellWord(FromRoot(options.file)));
  return command;
}

// The summary of a run that stopped: which receipts were issued and which not.
void TellStoppedRun(BatchInput& input, const OutcomeLog& log, size_t failed,
                    const std::string& reason, const std::string& resume) {
  PiecewiseText text(WriteToStderr);
  text << "vexla: line " << failed << ": " << reason << "\nvexla: issued: ";
  if (log.size() == 0) text << "none";
  bool first = true;
  log.ForEach([&](const IssuedReceipt& issued) {
    text << (first ? "" : ", ") << "line " << issued.line
         << (issued.outcome.cancelled ? std::string(" (cancelled)")
                                      : " (receipt " + std::to_string(issued.outcome.number) + ")");
    first = false;
  });
  text << "\nvexla: not issued: line(s) ";
  first = true;
  ForEachNotIssued(input.Rewound(), failed, [&](size_t line) {
    text << (first ? "" : ", ") << line;
    first = false;
  });
  text << "\nvexla: to issue the rest: " << resume << "\n";
  text.Flush();
}

// The document of a run with --json, written in pieces: as long as the batch.
void EmitRunJson(BatchInput& input, const OutcomeLog& log, std::optional<size_t> failed,
                 const std::optional<std::string>& stopped, const std::string& resume) {
  PiecewiseText text(EmitJsonText);
  text << "{\"not_issued\":[";
  bool first = true;
  if (failed) {
    ForEachNotIssued(input.Rewound(), *failed, [&](size_t line) {
      text << (first ? "" : ",") << line;
      first = false;
    });
  }
  text << "],\"receipts\":[";
  first = true;
  log.ForEach([&](const IssuedReceipt& issued) {
    text << (first ? "" : ",") << OutcomeJson(issued).dump();
    first = false;
  });
  text << "]";
  if (stopped) {
    nlohmann::json reason = {{"reason", *stopped}};
    if (failed) {
      reason["line"] = *failed;
      reason["resume"] = resume;
    }
    text << ",\"stopped\":" << reason.dump();
  }
  text << "}\n";
  text.Flush();
}

// Where and why a run stopped before its end.
struct BatchStop {
  std::optional<std::string> reason;
  std::optional<size_t> line;  // of the receipt not issued
  int signal = 0;              // the signal that stopped it
};

volatile std::sig_atomic_t stop_signal = 0;

void NoteStopSignal(int number) {
  stop_signal = number;
}

// While it lives, SIGINT, SIGTERM and SIGHUP end a batch between two receipts: the receipt in
// progress is finished (its paper has started), the next one is not begun. A second signal
// of the same kind ends the program at once. A signal ignored when the program started stays
// ignored.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~StopSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &before_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int received() const { return stop_signal; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> before_{};
};

// Issues the checked receipts of the input one after another, each checked again as it is
// read for printing: a file changed since its check stops the run before the first receipt
// that was not checked, as a failure of the library stops it.
BatchStop IssueBatch(const Context& context, const ReceiptOptions& options, BatchInput& input,
                     const BatchCheck& check, const FitBasis& basis, OutcomeLog& log,
                     RegisterSession& session) {
  ProgressBar progress(context.options.quiet || context.json ? 0 : check.count);
  StopSignals signals;
  ReceiptFitCheck recheck(basis.rates, basis.state);
  ReceiptPrefetch receipts(input.Rewound(), options.from);
  for (;;) {
    std::optional<ReceiptRequest> receipt;
    bool read = false;
    try {
      receipt = receipts.Next();
      read = true;
      if (receipt) recheck.Check(*receipt, ReceiptName(receipt->line, check.count == 1));
      if (input.Changed() || receipt.has_value() != (log.size() < check.count)) throw Refusal("");
    } catch (const Refusal& refusal) {
      const std::string why = refusal.what();
      BatchStop stop;
      stop.reason = options.file + " changed after it was checked" +
                    (why.empty() ? "" : " (" + why + ")") + "; the rest was not issued";
      if (receipt || !read) stop.line = receipt ? receipt->line : receipts.failed_line();
      return stop;
    }
    if (!receipt) return {};
    progress.Hide();
    if (const int signal = signals.received(); signal != 0) {
      return {std::string("stopped by SIG") + sigabbrev_np(signal) + " before this receipt began",
              receipt->line, signal};
    }
    try {
      const ReceiptOutcome outcome =
          IssueReceipt(*receipt, receipt->rates.value_or(basis.rates), !options.no_date, &session);
      log.Add({receipt->line, outcome});
      if (!context.json) Say(OutcomeText(outcome));
    } catch (const Failure& failure) {
      return {failure.what(), receipt->line};
    }
    MessageLog::Instance().WarnPending();
    progress.Show(log.size());
  }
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
  const std::vector<std::string> folders = PrivateFolders(context.options);
  BatchInput input(options.file, folders);
  // The whole input is checked before anything prints, in one reading when the register's
  // books and rates are the same once it is taken; the second reading prints.
  BatchCheck check =
      CheckBatch(input.Rewound(), options.from, ForeseeFitBasis(context.options, given));

  RegisterSession session(context.options, RegisterSession::kLater);
  const std::string& file = session.settings_file();
  const FitBasis basis = ReadFitBasis(file, session.section(), given);
  if (check.basis != basis) check = CheckBatch(input.Rewound(), options.from, basis);
  check.RefuseMisfit();
  // A resumed run issues only what the batch it resumes has not booked.
  BatchMark mark{input.Fingerprint(), options.from, 0, std::nullopt, 0,
                 options.file == "-" ? "standard input" : FromRoot(options.file)};
  if (options.from_given) {
    if (const std::optional<BatchMark> last = ReadBatchMark(file, session.section())) {
      RefuseResumingBooked(*last, mark.fingerprint, mark.file, options.from,
                           ReadBooks(file, session.section()).next_receipt, input.Rewound());
    }
  }
  session.Attach();
  // A single receipt is no batch to resume: it leaves no mark, and costs no write more.
  const bool marked = check.count > 1;
  mark.first_number = _NumerParagonu() + 1;
  if (marked) WriteBatchMark(file, mark);

  OutcomeLog log(folders);
  BatchStop stop = IssueBatch(context, options, input, check, basis, log, session);
  std::optional<std::string>& stopped = stop.reason;
  const std::optional<size_t>& failed = stop.line;
  // Where the run ended, for a run that resumes it; without it (the books could not be
  // written), the receipt numbers booked since the mark tell.
  if (marked && (failed || !stopped)) {
    mark.stopped_at = failed.value_or(0);
    mark.next_number = _NumerParagonu() + 1;
    try {
      WriteBatchMark(file, mark);
    } catch (const Failure&) {
      MessageLog::Instance().Clear();
    }
  }
  if (!stopped) {
    try {
      session.Close();
    } catch (const Failure& failure) {
      stopped = failure.what();
    }
  }

  const std::string resume =
      failed ? ResumeCommand(context, options, file, basis.rates, *failed) : "";
  if (context.json) EmitRunJson(input, log, failed, stopped, resume);
  if (!stopped) return 0;
  if (!failed || check.count == 1) {
    std::fprintf(stderr, "vexla: %s\n", stopped->c_str());
  } else {
    TellStoppedRun(input, log, *failed, *stopped, resume);
  }
  return stop.signal != 0 ? 128 + stop.signal : kExitFailure;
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
  // The library's rules of amounts, which every program that takes cash amounts follows.
  long double amount = 0;
  if (vexla_read_amount(amount_text.c_str(), pay_out ? VEXLA_AMOUNT_PAY_OUT : VEXLA_AMOUNT_PAY_IN,
                        &amount) == 0) {
    throw Refusal(command + ": " + vexla_last_error_text());
  }
  // A negative pay-in has always taken cash out: it is a pay-out.
  if (!pay_out && amount < 0) {
    pay_out = true;
    amount = -amount;
  }

  RegisterSession session(context.options, RegisterSession::kLater);
  const long double cash = ReadBooks(session.settings_file(), session.section()).cash;
  const long double change = pay_out ? -amount : amount;
  if (vexla_check_cash_move(cash, change) == 0) {
    throw Refusal(command + ": " + vexla_last_error_text());
  }
  session.Attach();
  MessageLog::Instance().Clear();
  if (_Wplata(0, change) == 0) {
    if (vexla_last_error() != VEXLA_ERROR_OUTCOME_UNKNOWN) FailWith("the payment was not recorded");
    BookedAfterLostAnswer(&session, "the payment was not recorded");
  }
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
  // The new shift starts with the cash the books hold, kept by the register's holder.
  if (vexla_keep_shift_start() == 0) {
    FailWith("the start of the new shift could not be written to " + file);
  }
  session.Close();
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
  std::vector<std::string> stored;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string what = "header line " + std::to_string(i + 1);
    std::string line = ToCp1250(lines[i], what);
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
      throw Refusal(what + ": a line must be non-empty and hold no line break");
    }
    // A stored header line is read back into 79 bytes.
    if (line.size() > 78) throw Refusal(what + ": longer than 78 characters");
    stored.push_back(std::move(line));
  }
  if (!clear && lines.empty()) throw Refusal("header: give the lines, or --clear");
  if (clear) stored.clear();

  SelectSettingsFile(context.options);
  std::string file = SettingsFile();
  // Written by this run, as a setting is, under the register it holds meanwhile: so nothing
  // writes the file beside a program or a service that holds the register.
  SessionLock lock(file, context.options.quiet);
  RegisterHold hold(file);
  for (size_t i = 0; i < stored.size(); ++i) {
    ProfileWrite(file, reg::kSekcjaNaglowka, reg::KluczLiniiNaglowka(static_cast<int>(i)),
                 stored[i], "header line " + std::to_string(i + 1));
  }
  // Lines of an earlier, longer header stay in the file: an empty line after the new ones
  // ends the list there.
  ProfileWrite(file, reg::kSekcjaNaglowka, reg::KluczLiniiNaglowka(static_cast<int>(stored.size())),
               "", "the end of the header");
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

void RunDrawer(const Context& context) {
  RegisterSession session(context.options);
  if (_OtworzSzuflade() == 0) FailWith("the cash drawer could not be opened");
  session.Close();
  const bool named = !ProfileReadKey(SettingsFile(), reg::kSekcjaDrukarki,
                                     platform::escpos::kKeyDrawer).value_or("").empty();
  Confirm(context, named ? "cash drawer opened" : "no cash drawer is named; nothing done",
          {{"opened", named}});
}

}  // namespace vexla::cli
