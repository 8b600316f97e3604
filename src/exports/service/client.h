// libvexla.so as the client of the register service of its settings file.
#pragma once

#include <optional>
#include <string>

#include "exports/service/protocol.h"

namespace vexla::service {

// Whether the record calls go to the register service. Off unless the shared library's load
// turned it on (VEXLA_SERVICE other than "off"); the service program itself runs them here.
bool ClientEnabled();
void EnableClient(bool enabled);

// Before the settings file changes: false while this program has users attached at the
// service; otherwise the connection to the old file's service is let go.
bool ReleaseConnection();

// The status of the running service of the settings file. nullopt with running false when
// none runs; nullopt with running true (and the reason in the error channel) when one
// listens but cannot be asked.
std::optional<ServiceStatus> QueryStatus(bool& running);

// The service program the library would start.
std::string ServiceProgram();

}  // namespace vexla::service
