// Built into the printers' module only: its error channel and clock are the library's, given
// in the DeviceHost table when the module is attached.

#include "platform/clock.h"
#include "platform/devices/device_module.h"
#include "platform/error.h"

namespace vexla::platform {

namespace {
const DeviceHost* host = nullptr;
}  // namespace

void RecordError(ErrorCode code, std::string text) {
  host->record_error(code, std::move(text));
}

std::string FileErrorText(const char* what, const std::string& path, int errno_value) {
  return host->file_error_text(what, path, errno_value);
}

Clock& clock() {
  return host->clock();
}

}  // namespace vexla::platform

extern "C" __attribute__((visibility("default"))) bool vexla_devices_attach(
    const vexla::platform::DeviceHost* given) {
  if (given == nullptr || given->version != vexla::platform::kDeviceHostVersion ||
      given->record_error == nullptr || given->file_error_text == nullptr ||
      given->clock == nullptr) {
    return false;
  }
  vexla::platform::host = given;
  return true;
}
