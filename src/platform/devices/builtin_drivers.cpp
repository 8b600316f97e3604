#include "platform/devices/builtin_drivers.h"

#include "platform/gdi.h"

namespace vexla::platform {

void RegisterBuiltinDrivers() {}

}  // namespace vexla::platform
