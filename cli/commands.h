// The program's commands, each a function of the parsed command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace vexla::cli {

struct Context {
  RegisterOptions options;
  bool json = false;  // machine-readable output
};

void RunReceipts(const Context& context, const std::string& file,
                 const std::optional<std::string>& rates);
void RunCash(const Context& context, bool print);
void RunPayIn(const Context& context, const std::string& amount);
void RunTurnover(const Context& context);
void RunShiftReport(const Context& context, const std::string& cashier);
void RunLastReceipt(const Context& context);
void RunHeader(const Context& context, const std::vector<std::string>& lines, bool clear);
void RunFeed(const Context& context, int lines);

void RunConfigPrinter(const Context& context, const std::string& printer);
void RunConfigShow(const Context& context);
// Returns the exit status: 0 when no problem was found.
int RunDoctor(const Context& context);

struct DemoOptions {
  std::string folder = "demo";
  std::string pdf_file;
  std::string png_folder;
};
void RunDemo(const Context& context, const DemoOptions& demo);

}  // namespace vexla::cli
