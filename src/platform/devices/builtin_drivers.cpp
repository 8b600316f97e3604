#include "platform/devices/builtin_drivers.h"

#include "platform/devices/text_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

void RegisterBuiltinDrivers() {
  RegisterDriver("text", MakeTextDevice);
}

}  // namespace vexla::platform
