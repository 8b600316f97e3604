// The drivers every build knows.
#pragma once

namespace vexla::platform {

// Registers each built-in driver with RegisterDriver. The device layer calls it once, on its
// first use.
void RegisterBuiltinDrivers();

}  // namespace vexla::platform
