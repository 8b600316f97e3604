// The two ways a command ends early, each shown as one line "vexla: <reason>".
#pragma once

#include <stdexcept>
#include <string>

namespace vexla::cli {

// The library reported a failure (a printout could not be made, a value was not stored).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The input was refused before anything reached the library.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exit statuses: 1 when the library failed, 2 when the input was refused.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitRefused = 2;

}  // namespace vexla::cli
