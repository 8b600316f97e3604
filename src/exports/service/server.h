// The register service: one per settings file, holding the register record, the print job
// and every other module state of that file, running the calls of every attached program
// one at a time with the same core code as a program running them in process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exports/service/call_codec.h"
#include "platform/error.h"

namespace vexla::service {

struct ServiceOptions {
  std::string settings_file;  // resolved
  int ready_fd = -1;          // told "ready" (or why not) once the socket listens, then closed
  int listen_fd = -1;         // a listening socket handed over (socket activation); else bound
  int idle_ms = 2000;         // how long to stay with no program connected
  bool activated() const { return listen_fd >= 0; }
};

// Serves until idle or SIGTERM; the exit status of the service program.
int RunService(const ServiceOptions& options);

// The table's line of the call a call frame's body names; nullopt for no call of the table.
std::optional<CallInfo> CallInfoOf(std::string_view body);

// Runs the call of a call frame's body on the register of this process: the reply frame.
// With own_context the caller's surroundings are put in force for it, else the service's own.
// A refusal with a code is why the call is refused unrun (VEXLA_ERROR_BUSY when another
// program's receipt is open). Empty when the message is malformed.
std::string RunCall(std::string_view body, bool own_context, const platform::Error& refusal);

}  // namespace vexla::service
