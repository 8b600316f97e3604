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
#include "session.h"
#include "vexla/vexla.h"

namespace {

using namespace vexla::cli;

struct Arguments {
  Context context;
  std::string file = "-";
  std::optional<std::string> rates;
  bool print = false;
  std::string amount;
  std::string cashier;
  std::vector<std::string> lines;
  bool clear = false;
  int feed = 0;
  std::string printer;
  DemoOptions demo;
};

void AddJsonFlag(CLI::App* command, Arguments& args) {
  command->add_flag("--json", args.context.json, "machine-readable output, one JSON object a line");
}

int Run(int argc, char** argv) {
  CLI::App app{"vexla " + std::string(vexla_version()) +
               ": receipts and the register's books on an ordinary printer"};
  app.set_version_flag("--version", "vexla " + std::string(vexla_version()));
  app.require_subcommand(1);
  app.fallthrough();
  Arguments args;
  RegisterOptions& options = args.context.options;
  app.add_option("--settings", options.settings_file,
                 "settings file (default: vexla.ini beside the program, or $VEXLA_INI)");
  app.add_option("--register", options.register_number, "register number: section [Kasa numer N]")
      ->check(CLI::Range(-32768, 32767))
      ->capture_default_str();
  app.add_option("--shift", options.shift, "shift name (first 10 characters are kept)")
      ->capture_default_str();
  app.add_option(
      "--id", options.register_id,
      "register identifier printed in the receipt number (default: the register number)");

  int status = 0;
  auto* receipt = app.add_subcommand(
      "receipt", "issue receipts described in JSON: one object, or JSON Lines for many");
  receipt->add_option("file", args.file, "input file, - for standard input")->capture_default_str();
  receipt->add_option("--rates", args.rates, "VAT rates of classes A,B,C,D (default 23,8,5,0)");
  AddJsonFlag(receipt, args);
  receipt->callback([&] { RunReceipts(args.context, args.file, args.rates); });

  auto* cash = app.add_subcommand("cash", "show the cash in the drawer");
  cash->add_flag("--print", args.print, "also print the cash state");
  AddJsonFlag(cash, args);
  cash->callback([&] { RunCash(args.context, args.print); });

  auto* pay_in =
      app.add_subcommand("pay-in", "put cash into the drawer (a negative amount takes it out)");
  pay_in->add_option("amount", args.amount, "amount, e.g. 100 or -20.50")->required();
  AddJsonFlag(pay_in, args);
  pay_in->callback([&] { RunPayIn(args.context, args.amount); });

  auto* turnover = app.add_subcommand("turnover", "show the turnover of the VAT classes A to E");
  AddJsonFlag(turnover, args);
  turnover->callback([&] { RunTurnover(args.context); });

  auto* shift = app.add_subcommand("shift-report", "print the shift report and start a new shift");
  shift->add_option("cashier", args.cashier, "the cashier's name")->required();
  shift->callback([&] { RunShiftReport(args.context, args.cashier); });

  auto* last = app.add_subcommand("last-receipt", "show the number of the last receipt issued");
  AddJsonFlag(last, args);
  last->callback([&] { RunLastReceipt(args.context); });

  auto* header = app.add_subcommand("header", "store the header lines printed on every receipt");
  auto* lines = header->add_option("lines", args.lines, "the lines, one argument each");
  header->add_flag("--clear", args.clear, "print no stored header lines")->excludes(lines);
  header->callback([&] { RunHeader(args.context, args.lines, args.clear); });

  auto* feed = app.add_subcommand("feed", "set the blank lines fed after every printout");
  feed->add_option("lines", args.feed, "number of lines")->required();
  feed->callback([&] { RunFeed(args.context, args.feed); });

  auto* config = app.add_subcommand("config", "show or change the configuration");
  config->require_subcommand(1);
  auto* config_printer = config->add_subcommand("printer", "name the receipt printer");
  config_printer
      ->add_option("printer", args.printer,
                   "DEVICE,DRIVER,PORT, e.g. \"Kasa,text,-\", \"Kasa,pdf,/var/lib/vexla/pdf\", "
                   "\"QUEUE,cups\"; \"\" for the system's default printer")
      ->required();
  config_printer->callback([&] { RunConfigPrinter(args.context, args.printer); });
  auto* config_show = config->add_subcommand("show", "show the configuration in force");
  AddJsonFlag(config_show, args);
  config_show->callback([&] { RunConfigShow(args.context); });

  auto* doctor = app.add_subcommand("doctor", "check the configuration and advise");
  doctor->callback([&] { status = RunDoctor(args.context); });

  auto* demo = app.add_subcommand(
      "demo",
      "print a sample receipt on books of its own (./demo/vexla.ini), text on standard output");
  demo->add_option("--dir", args.demo.folder, "the demo's folder")->capture_default_str();
  demo->add_option("--pdf", args.demo.pdf_file, "also write a PDF copy to FILE");
  demo->add_option("--png", args.demo.png_folder, "also write a PNG picture into DIR");
  demo->callback([&] { RunDemo(args.context, args.demo); });

  MessageLog::Instance().Install();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    // A word that names no command is left over; say so rather than that one is missing.
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && app.get_subcommands().empty()) {
      std::fprintf(stderr, "vexla: unknown command \"%s\" (see vexla --help)\n",
                   rest.front().c_str());
    } else {
      std::fprintf(stderr, "vexla: %s (see vexla --help)\n", error.what());
    }
    return kExitRefused;
  }
  // A command that succeeded may still have had a line skipped ("Brak pamięci"): tell it.
  MessageLog::Instance().WarnPending();
  return status;
}

}  // namespace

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
    std::fprintf(stderr, "vexla: %s\n", error.what());
    return kExitFailure;
  }
}
