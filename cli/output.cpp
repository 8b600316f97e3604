/*
 * Sends JSON straight to a descriptor and text for people through std::cout; once standard output
 * is redirected, the two part ways.
 */
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace vexla::cli {
namespace {

int json_fd = STDOUT_FILENO;

}  // namespace

void ReserveStdoutForJson() {
  // Text still buffered here would otherwise come out on standard error after the switch.
  std::cout.flush();
  std::fflush(stdout);
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
  // Reached only when both calls succeed; until then JSON stays on descriptor 1.
  json_fd = saved;
}

void EmitJson(const nlohmann::json& document) {
  EmitJsonText(document.dump() + "\n");
}

void EmitJsonText(const std::string& text) {
  std::cout.flush();
  std::fflush(stdout);
  for (size_t written = 0; written < text.size();) {
    ssize_t n = write(json_fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

void Say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

double Cents(long double amount) {
  // Halves round away from zero: 0.125 becomes 12.5, then 13, then 0.13.
  return static_cast<double>(std::roundl(amount * 100) / 100);
}

std::string Money(long double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf", amount);
  return text;
}

}  // namespace vexla::cli
