// The program's commands, each a function of the parsed command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace vexla::cli {

struct Context {
  RegisterOptions options;
  bool json = false;   // one JSON document on standard output
};

struct ReceiptOptions {
  std::string file = "-";
  std::optional<std::string> rates;
  size_t from = 1;  // the first line of the input whose receipt is issued
  bool from_given = false;  // --from was given: the run resumes the batch last issued
  bool no_date = false;
};

int RunReceipts(const Context& context, const ReceiptOptions& receipt);
void RunCash(const Context& context, bool print);
// A positive amount pays in; a pay-out takes the amount out (never more than the drawer holds).
void RunPayment(const Context& context, const std::string& amount, bool pay_out, bool slip);
void RunTurnover(const Context& context);
void RunShiftReport(const Context& context, const std::string& cashier);
void RunLastReceipt(const Context& context);
void RunHeader(const Context& context, const std::vector<std::string>& lines, bool clear);
void RunFeed(const Context& context, int lines);

void RunConfigPrinter(const Context& context, const std::string& printer);
void RunConfigWidth(const Context& context, const std::string& width);
void RunConfigPrices(const Context& context, const std::string& prices);
void RunConfigRates(const Context& context, const std::string& rates);
void RunConfigShow(const Context& context);
// Converts a settings file saved in UTF-8 or UTF-16 (marked or not) to code page 1250 in
// place, keeping the file as it was in FILE.bak (FILE.bak.1, ... when taken).
void RunConfigConvert(const Context& context);
// The cash drawer ("off" for none) and whether it opens after every receipt ("yes", "no", or
// "" to leave it); the customer display's port ("off" for none); the drawer opened by hand.
void RunConfigDrawer(const Context& context, const std::string& drawer,
                     const std::string& after_receipt);
void RunConfigDisplay(const Context& context, const std::string& port);
void RunDrawer(const Context& context);
// Returns the exit status: 0 when no problem was found.
int RunDoctor(const Context& context);


// `vexla service status`: the programs attached to the register service, the open receipt.
void RunServiceStatus(const Context& context);
// Whether the register lives in the register service (VEXLA_SERVICE other than "off"), shared
// by every program on the settings file.
bool RegisterIsShared();
// The doctor's look at the register service: a problem, or what is in order; nothing in the
// embedded mode.
struct ServiceFinding {
  bool problem;
  std::string text;
  std::string advice;
};
std::optional<ServiceFinding> CheckRegisterService();

// `vexla journal`: entries chosen by day (YYYY-MM-DD, both ends included), by receipt number
// and by kind.
struct JournalOptions {
  std::string from;
  std::string to;
  std::int32_t first = 0;  // 0: no bound
  std::int32_t last = 0;
  std::string kind;
};
void RunJournalList(const Context& context, const JournalOptions& options);
// The printout of booked receipt `number`, drawn again on a text printer on standard output.
void RunJournalShow(const Context& context, std::int32_t number);
void RunJournalExport(const Context& context, const JournalOptions& options, const std::string& format);
// Prints booked receipt `number` again, marked as a copy; books nothing.
void RunJournalCopy(const Context& context, std::int32_t number);
// Returns the exit status: 1 naming the first wrong entry.
int RunJournalVerify(const Context& context);
// The day's report from the journal; date YYYY-MM-DD.
void RunJournalDay(const Context& context, const std::string& date);

struct DemoOptions {
  std::string folder = "demo";
  std::string pdf_file;
  std::string png_folder;
};
void RunDemo(const Context& context, const DemoOptions& demo);

}  // namespace vexla::cli
