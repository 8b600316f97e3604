// The reason of the last failure of this thread: a code the C interface hands out and a UTF-8
// text naming what failed (which file, which errno text, which argument). The layers that see
// a failure record it; each exported call starts with a clear record, so what a caller reads
// after a call belongs to that call.
#pragma once

#include <string>

namespace vexla::platform {

// The codes of vexla_last_error(); only ever added to, never renumbered.
enum class ErrorCode : int {
  kNone = 0,
  kNotAttached = 1,
  kNoReceiptOpen = 2,
  kArgumentRefused = 3,
  kPrinter = 4,
  kBooksNotSaved = 5,
  kSettingsUnreadable = 6,
  kOutOfMemory = 7,
  kService = 8,
  kRegisterHeld = 9,
  kBusy = 10,
  kOutcomeUnknown = 11,
  kJournal = 12,
  kSettingsBehind = 13,
};

struct Error {
  ErrorCode code = ErrorCode::kNone;
  std::string text;
};

// Records a failure unless one is already recorded since the last clear: the layer closest
// to the fault knows the most, so the first reason stands.
void RecordError(ErrorCode code, std::string text);
// Records a failure over whatever is recorded.
void ReplaceError(ErrorCode code, std::string text);
void ClearError();
const Error& LastError();

// "<what> <path>: <strerror(errno_value)>", the shape of every file failure's text.
std::string FileErrorText(const char* what, const std::string& path, int errno_value);

}  // namespace vexla::platform
