// The register service: one per settings file, holding the register record, the print job
// and every other module state of that file, running the calls of every attached program
// one at a time with the same core code as a program running them in process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exports/service/protocol.h"

namespace vexla::service {

struct ServiceOptions {
  std::string settings_file;  // absolute
  int ready_fd = -1;          // told "ready" (or why not) once the socket listens, then closed
  int idle_ms = 2000;         // how long to stay with no program connected
};

// Serves until idle or SIGTERM; the exit status of the service program.
int RunService(const ServiceOptions& options);

// One decoded call run on the register of this process: the reply frame, good until the next
// call. Empty when the message is malformed. users_delta tells by how many users the call changed
// the caller's count (an _Init that succeeded, a _DF_Shutdown). connection_context holds the
// caller's surroundings its connection sent last: a call that carries new ones replaces them, one
// that carries none runs with them (and is malformed while there are none).
const std::string& RunCall(std::string_view body, std::optional<CallerContext>& connection_context,
                           int& users_delta);

}  // namespace vexla::service
