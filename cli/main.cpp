// vexla: the register program. Every command ends with status 0, or with one line
// "vexla: <reason>" on standard error and a non-zero status.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "journal/journal.h"
#include "output.h"
#include "session.h"
#include "vexla/vexla.h"

namespace {

using namespace vexla::cli;

// Builds the command tree, lets the parser run the chosen command and turns the outcome into an
// exit status. Options are bound to the fields of one Arguments object, and the commands'
// callbacks read them during the parse, so that object must outlive it. Parse errors are explained
// in Run, which knows the command tree. Refusals and failures thrown by a command pass through Run
// to main, which prints one line and picks the status. Commands with a status of their own hand it
// back through a local variable of Run.
struct Arguments {
  Context context;
  ReceiptOptions receipt;
  bool print = false;
  bool no_slip = false;
  // Shared by pay-in and pay-out, and kept as text so that RunPayment gets the digits exactly as
  // typed.
  std::string amount;
  std::string cashier;
  std::vector<std::string> lines;
  bool clear = false;
  // Filled by both "feed" and "config feed", which end in the same function.
  int feed = 0;
  // Shared by the config commands that take a text. They cannot disturb each other, because a run
  // accepts exactly one config command.
  std::string value;
  // Stays empty when the option is not given.
  std::string drawer_after_receipt;
  DemoOptions demo;
  JournalOptions journal;
  // The receipt number for "journal show" and "journal copy".
  std::int32_t journal_number = 0;
  std::string journal_format = "csv";
  // Empty stands for today, which the command's callback fills in.
  std::string journal_date;
};

std::string CommandList(const CLI::App& app) {
  std::string list;
  // With an empty filter the call returns the commands that are defined; without an argument it
  // returns only those found on the command line. ParseFault relies on the same difference.
  for (const CLI::App* command : app.get_subcommands({})) {
    list += (list.empty() ? "" : ", ") + command->get_name();
  }
  return list;
}

// The command line's fault in plain words: an unknown command is named with the list.
std::string ParseFault(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* level = &app;
  std::string path;
  // Follows the commands that were recognised down to the deepest one. For "vexla journal lst" it
  // stops at journal, with the path "journal ".
  while (true) {
    std::vector<CLI::App*> chosen = level->get_subcommands();
    if (chosen.empty()) break;
    level = chosen.front();
    path += level->get_name() + " ";
  }
  // Asked of the top level, because fallthrough passes words that no command took up to it.
  std::vector<std::string> rest = app.remaining();
  // True when the level reached still needs a command: the fault is then a missing or unknown
  // command word, not an option.
  if (!level->get_subcommands({}).empty() && level->get_subcommands().empty()) {
    if (rest.empty()) return "say which " + path + "command: " + CommandList(*level);
    // The path ends in a blank or is empty, so the words join up either way: unknown journal
    // command "lst", or at the top simply unknown command "lst".
    return "unknown " + path + "command \"" + rest.front() + "\"; the " + path +
           "commands are: " + CommandList(*level);
  }
  // Other faults, such as a missing argument, keep the parser's own wording.
  return error.what();
}

// Adds a config command with one required text, stored in args.value and handed to run. Feed takes
// a number and drawer a second option, so those are built separately in Run.
void AddSetting(CLI::App* config, const char* name, const char* description,
                const char* value_help, Arguments& args, void (*run)(const Context&, const std::string&)) {
  auto* command = config->add_subcommand(name, description)->fallthrough();
  command->add_option("value", args.value, value_help)->required();
  // The callback runs long after this function has returned. It therefore copies the function
  // pointer and refers only to args, which belongs to Run.
  command->callback([&args, run] { run(args.context, args.value); });
}

// The order matters: options and commands are declared first, then the message log is installed,
// then the parse runs the command.
int Run(int argc, char** argv) {
  CLI::App app{"vexla " + std::string(vexla_version()) +
               ": receipts and the register's books on an ordinary printer"};
  app.set_version_flag("--version", "vexla " + std::string(vexla_version()));
  // Exactly one command per run, which is what lets the commands share fields of Arguments.
  app.require_subcommand(1);
  // An option the command does not know is looked up one level higher, so "vexla cash --json"
  // works like "vexla --json cash".
  app.fallthrough();
  Arguments args;
  RegisterOptions& options = args.context.options;
  // The library has placed its settings file when it was loaded: name the one in force.
  app.add_option("--settings", options.settings_file,
                 "settings file (default: " + std::string(vexla_settings_file()) + ")");
  // The range is that of a signed 16-bit number; anything outside it is refused during the parse.
  app.add_option("--register", options.register_number, "register number: section [Kasa numer N]")
      ->check(CLI::Range(-32768, 32767))
      ->capture_default_str();
  app.add_option("--shift", options.shift, "shift name (first 10 characters are kept)")
      ->capture_default_str();
  app.add_option(
      "--id", options.register_id,
      "register identifier printed in the receipt number (default: the register number)");
  app.add_flag("--json", args.context.json,
               "one JSON document on standard output and nothing else there (printer text "
               "\"-\" goes to standard error)");
  app.add_flag("--quiet,-q", options.quiet,
               "no confirmations of changes and no notes (waiting, progress); reports and errors "
               "still appear");

  // Only receipt, doctor and journal verify write to this. The other commands tell of failure by
  // throwing, so 0 is right when they return.
  int status = 0;
  auto* receipt = app.add_subcommand(
      "receipt", "issue receipts described in JSON: one object, or JSON Lines for many");
  receipt->fallthrough();
  receipt->add_option("file", args.receipt.file, "input file, - for standard input")
      ->capture_default_str();
  receipt->add_option("--rates", args.receipt.rates,
                      "VAT rates of classes A,B,C,D (default: config rates, else 23,8,5,0)");
  auto* from = receipt->add_option("--from", args.receipt.from,
                      "issue only the receipts from this line of the input on (a stopped run "
                      "names it)")
      ->check(CLI::PositiveNumber);
  receipt->add_flag("--no-date", args.receipt.no_date,
                    "add no date and time line to receipts that carry none");
  receipt->callback([&] {
    // The count shows whether --from was on the command line at all, which the stored number alone
    // cannot tell from its default.
    args.receipt.from_given = from->count() > 0;
    status = RunReceipts(args.context, args.receipt);
  });

  auto* cash = app.add_subcommand("cash", "show the cash in the drawer")->fallthrough();
  cash->add_flag("--print", args.print, "also print the cash state");
  cash->callback([&] { RunCash(args.context, args.print); });

  // The two commands differ only in name, help text and direction. The callback copies the loop
  // variable, which no longer exists when the parse calls it; a reference would dangle.
  for (bool out : {false, true}) {
    auto* payment = app.add_subcommand(out ? "pay-out" : "pay-in",
                                       out ? "take cash out of the drawer"
                                           : "put cash into the drawer")
                        ->fallthrough();
    payment->add_option("amount", args.amount, "amount in złoty and grosze, e.g. 100 or 20.50")
        ->required();
    payment->add_flag("--no-slip", args.no_slip,
                      "print no slip (the cash state) for the cash move");
    payment->callback(
        [&args, out] { RunPayment(args.context, args.amount, out, !args.no_slip); });
  }

  auto* turnover = app.add_subcommand("turnover", "show the turnover of the VAT classes A to E");
  turnover->fallthrough()->callback([&] { RunTurnover(args.context); });

  auto* shift = app.add_subcommand("shift-report", "print the shift report and start a new shift");
  shift->fallthrough()->add_option("cashier", args.cashier, "the cashier's name")->required();
  shift->callback([&] { RunShiftReport(args.context, args.cashier); });

  auto* last = app.add_subcommand("last-receipt", "show the number of the last receipt issued");
  last->fallthrough()->callback([&] { RunLastReceipt(args.context); });

  auto* header = app.add_subcommand("header", "store the header lines printed on every receipt");
  header->fallthrough();
  auto* lines = header->add_option("lines", args.lines, "the lines, one argument each");
  // Giving both lines and --clear is refused by the parser. Neither is required, so RunHeader may
  // also be called with no lines and clear false.
  header->add_flag("--clear", args.clear, "print no stored header lines")->excludes(lines);
  header->callback([&] { RunHeader(args.context, args.lines, args.clear); });

  auto* feed = app.add_subcommand("feed", "set the blank lines fed after every printout");
  feed->fallthrough()->add_option("lines", args.feed, "number of lines")->required();
  feed->callback([&] { RunFeed(args.context, args.feed); });

  auto* config = app.add_subcommand("config", "show or change the configuration");
  // Config does nothing by itself: without a further command the parse fails, and ParseFault
  // answers with the list of config commands.
  config->fallthrough()->require_subcommand(1);
  auto* config_printer = config->add_subcommand("printer", "name the receipt printer");
  config_printer->fallthrough()
      ->add_option("printer", args.value,
                   "DEVICE,DRIVER,PORT, e.g. \"Kasa,text,-\", \"Kasa,pdf,/var/lib/vexla/pdf\", "
                   "\"QUEUE,cups\"; \"\" for the system's default printer")
      ->required();
  config_printer->callback([&] { RunConfigPrinter(args.context, args.value); });
  AddSetting(config, "width", "set the receipt width in characters (40 to 200)", "characters",
             args, RunConfigWidth);
  AddSetting(config, "prices", "say whether prices include VAT: gross or net", "gross|net", args,
             RunConfigPrices);
  AddSetting(config, "rates", "store the VAT rates of classes A,B,C,D used by every run",
             "A,B,C,D, e.g. 23,8,5,0", args, RunConfigRates);
  auto* config_feed = config->add_subcommand("feed", "set the blank lines fed after every printout");
  config_feed->fallthrough()->add_option("lines", args.feed, "number of lines")->required();
  // Does the same as the top-level feed command, through the same field and function.
  config_feed->callback([&] { RunFeed(args.context, args.feed); });
  auto* config_drawer = config->add_subcommand(
      "drawer", "name the cash drawer on the escpos printer's drawer port");
  config_drawer->fallthrough()
      ->add_option("drawer", args.value, "PIN[,ON_MS[,OFF_MS]] (pin 2 or 5), or off")
      ->required();
  config_drawer->add_option("--after-receipt", args.drawer_after_receipt,
                            "yes: open it after every booked receipt; no: only by call");
  // The second text is empty when --after-receipt was left out, which differs from both yes and
  // no.
  config_drawer->callback(
      [&] { RunConfigDrawer(args.context, args.value, args.drawer_after_receipt); });
  AddSetting(config, "display", "name the customer display's serial port",
             "e.g. /dev/ttyUSB0:9600, or off", args, RunConfigDisplay);
  auto* config_show = config->add_subcommand("show", "show the configuration in force");
  config_show->fallthrough()->callback([&] { RunConfigShow(args.context); });
  auto* config_convert = config->add_subcommand(
      "convert", "convert a settings file saved in UTF-8 or UTF-16 to code page 1250, keeping a copy");
  config_convert->fallthrough()->callback([&] { RunConfigConvert(args.context); });

  auto* drawer = app.add_subcommand("drawer", "open the cash drawer");
  drawer->fallthrough()->callback([&] { RunDrawer(args.context); });

  auto* doctor = app.add_subcommand("doctor", "check the configuration and advise");
  // The check's result becomes the exit status of the program.
  doctor->fallthrough()->callback([&] { status = RunDoctor(args.context); });

  auto* service = app.add_subcommand("service", "the register service shared by the programs");
  service->require_subcommand(1);
  auto* service_status = service->add_subcommand(
      "status", "show the programs attached to the register and the open receipt");
  service_status->fallthrough()->callback([&] { RunServiceStatus(args.context); });

  auto* journal = app.add_subcommand("journal", "the electronic journal of every printout");
  journal->require_subcommand(1);
  // List and export take the same four filters into the same fields. The --from here is a day,
  // while the receipt command's --from is an input line; each belongs to its own command, so the
  // names do not clash.
  const auto add_selection = [&](CLI::App* command) {
    command->add_option("--from", args.journal.from, "first day, YYYY-MM-DD");
    command->add_option("--to", args.journal.to, "last day, YYYY-MM-DD");
    command->add_option("--first", args.journal.first, "first receipt number");
    command->add_option("--last", args.journal.last, "last receipt number");
  };
  auto* journal_list = journal->add_subcommand("list", "list the journal's entries")->fallthrough();
  add_selection(journal_list);
  // Only list offers a kind; export picks out the receipts by itself.
  journal_list->add_option("--kind", args.journal.kind, "only entries of this kind (receipt, payment, ...)");
  journal_list->callback([&] { RunJournalList(args.context, args.journal); });
  auto* journal_show = journal->add_subcommand("show", "show a receipt's printout as it was printed")->fallthrough();
  journal_show->add_option("number", args.journal_number, "receipt number")->required();
  journal_show->callback([&] { RunJournalShow(args.context, args.journal_number); });
  auto* journal_copy = journal->add_subcommand("copy", "print a receipt again, marked as a copy")->fallthrough();
  journal_copy->add_option("number", args.journal_number, "receipt number")->required();
  journal_copy->callback([&] { RunJournalCopy(args.context, args.journal_number); });
  auto* journal_export = journal->add_subcommand("export", "export the receipts with their lines")->fallthrough();
  add_selection(journal_export);
  // Any text passes the parser here; RunJournalExport refuses a format it does not know.
  journal_export->add_option("--format", args.journal_format, "csv or json")->capture_default_str();
  journal_export->callback([&] { RunJournalExport(args.context, args.journal, args.journal_format); });
  auto* journal_verify = journal->add_subcommand("verify", "check the chain and the books")->fallthrough();
  journal_verify->callback([&] { status = RunJournalVerify(args.context); });
  auto* journal_day = journal->add_subcommand("day", "the day's report from the journal")->fallthrough();
  journal_day->add_option("date", args.journal_date, "YYYY-MM-DD (default: today)");
  journal_day->callback([&] {
    // The first ten characters of the current time are the day as YYYY-MM-DD. It goes through
    // RequireDay like a day typed by the user.
    RunJournalDay(args.context, args.journal_date.empty() ? vexla::journal::Now().substr(0, 10) : args.journal_date);
  });

  auto* demo = app.add_subcommand(
      "demo",
      "print a sample receipt on books of its own (./demo/vexla.ini), text on standard output");
  demo->fallthrough();
  demo->add_option("--dir", args.demo.folder, "the demo's folder")->capture_default_str();
  demo->add_option("--pdf", args.demo.pdf_file, "also write a PDF copy to FILE");
  demo->add_option("--png", args.demo.png_folder, "also write a PNG picture into DIR");
  demo->callback([&] { RunDemo(args.context, args.demo); });

  // The commands run in the parse's callbacks; --json must be in force before the first.
  app.parse_complete_callback([&] {
    if (args.context.json) ReserveStdoutForJson();
  });

  // Must come before the parse, since the commands call the library inside it and a later install
  // would miss their messages.
  MessageLog::Instance().Install();
  try {
    // When this returns, the command has already finished. A Refusal or Failure from a command is
    // not caught below but goes on to main, passing over the pending warning.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The parser reports --help and --version as errors with exit code 0; app.exit prints their
    // text.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::fprintf(stderr, "vexla: %s (see vexla --help)\n", ParseFault(app, error).c_str());
    // A faulty command line gets the same status as a Refusal thrown by a command.
    return kExitRefused;
  }
  // A command that succeeded may still have had a line skipped ("Brak pamięci"): tell it.
  MessageLog::Instance().WarnPending();
  return status;
}

}  // namespace

// Refusals and failures end with different statuses, so a script can tell a rejected request from
// one that went wrong. Handlers are tried in order, so the one for std::exception must stay last
// or it would take over exceptions derived from it.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "vexla: %s\n", refusal.what());
    return kExitRefused;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vexla: %s\n", failure.what());
    return kExitFailure;
  } catch (const std::exception& error) {
    // Catches what neither type covers, such as an allocation failure, so that it too ends in one
    // line and a non-zero status.
    std::fprintf(stderr, "vexla: %s\n", error.what());
    return kExitFailure;
  }
}
