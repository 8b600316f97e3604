/*
 * Pairs every name in kBuiltinDrivers with a device factory: text and escpos directly, the others
 * through CreateModuleDevice.
 */
#include "platform/devices/builtin_drivers.h"

#include <string_view>

#include "platform/devices/device_module.h"
#include "platform/devices/escpos_device.h"
#include "platform/devices/text_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

void RegisterBuiltinDrivers() {
  for (const char* driver : kBuiltinDrivers) {
    if (std::string_view(driver) == "text") {
      RegisterDriver(driver, MakeTextDevice);
      continue;
    }
    if (std::string_view(driver) == "escpos") {
      RegisterDriver(driver, MakeEscposDevice);
      continue;
    }
    // Captured by value: the factory outlives the loop variable, while the string literal it
    // points to lasts the whole program.
    RegisterDriver(driver, [driver](const char* device, const char* port) {
      return CreateModuleDevice(driver, device, port);
    });
  }
}

}  // namespace vexla::platform
