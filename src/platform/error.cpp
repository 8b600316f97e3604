/*
 * Keeps one error record per thread in a thread-local slot, so no lock is needed. RecordError
 * fills it only while it is clear, ReplaceError writes regardless, and ClearError makes room for
 * the next first reason.
 */
#include "platform/error.h"

#include <cstring>
#include <utility>

namespace vexla::platform {
namespace {

Error& ThreadError() {
  thread_local Error error;
  return error;
}

}  // namespace

void RecordError(ErrorCode code, std::string text) {
  Error& error = ThreadError();
  if (error.code != ErrorCode::kNone) return;
  error.code = code;
  error.text = std::move(text);
}

void ReplaceError(ErrorCode code, std::string text) {
  Error& error = ThreadError();
  error.code = code;
  error.text = std::move(text);
}

void ClearError() {
  Error& error = ThreadError();
  error.code = ErrorCode::kNone;
  error.text.clear();
}

// The reference is to the live record: a later record or clear on this thread changes what it
// shows.
const Error& LastError() {
  return ThreadError();
}

std::string FileErrorText(const char* what, const std::string& path, int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* reason = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(what) + " " + path + ": " + reason;
}

}  // namespace vexla::platform
