// The entry points of the printers built with cairo and CUPS, as device_module.h names them.

#include <string_view>

#include "platform/ascii.h"
#include "platform/devices/cups_device.h"
#include "platform/devices/device_module.h"
#include "platform/devices/pdf_device.h"
#include "platform/devices/png_device.h"

extern "C" {

// The driver name picks the factory, ignoring ASCII case; a null or unlisted name matches none and
// gives null, as does a factory that returns null.
__attribute__((visibility("default"))) vexla::platform::Device* vexla_devices_create(
    const char* driver, const char* device, const char* port) {
  using namespace vexla::platform;
  const std::string_view name = driver != nullptr ? driver : "";
  std::unique_ptr<Device> created;
  if (EqualsIgnoringAsciiCase(name, "pdf")) {
    created = CreatePdfDevice(device, port);
  } else if (EqualsIgnoringAsciiCase(name, "png")) {
    created = CreatePngDevice(device, port);
  } else if (EqualsIgnoringAsciiCase(name, "cups")) {
    created = CreateCupsDevice(device, port);
  }
  // The caller takes ownership through a bare pointer, because this function has C linkage;
  // without the release the device would be destroyed on return.
  return created.release();
}

__attribute__((visibility("default"))) bool vexla_devices_raw_job(const char* queue,
                                                                 const std::string* bytes) {
  return vexla::platform::SubmitRawCupsJob(queue, bytes);
}

__attribute__((visibility("default"))) void vexla_devices_default_printer(std::string* printer) {
  // The name goes into the caller's own string; with a null pointer the call does nothing.
  if (printer != nullptr) *printer = vexla::platform::CupsDefaultPrinter();
}

}  // extern "C"
