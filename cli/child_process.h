// Running a helper program (lpstat) and reading what it says.
#pragma once

#include <string>
#include <vector>

namespace vexla::cli {

struct ChildResult {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // standard output and standard error together
};

// Runs the program found on PATH with the arguments, in this process's environment but in
// the C locale, and gives up after timeout_ms (the child is then killed).
ChildResult RunChild(const std::vector<std::string>& argv, int timeout_ms);

}  // namespace vexla::cli
