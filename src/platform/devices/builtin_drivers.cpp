#include "platform/devices/builtin_drivers.h"

#include "platform/devices/device_module.h"
#include "platform/devices/text_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

void RegisterBuiltinDrivers() {
  RegisterDriver("text", MakeTextDevice);
  for (const char* driver : {"pdf", "png", "cups"}) {
    RegisterDriver(driver, [driver](const char* device, const char* port) {
      return CreateModuleDevice(driver, device, port);
    });
  }
}

}  // namespace vexla::platform
