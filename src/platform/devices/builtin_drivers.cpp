#include "platform/devices/builtin_drivers.h"

#include "platform/devices/cups_device.h"
#include "platform/devices/pdf_device.h"
#include "platform/devices/png_device.h"
#include "platform/devices/text_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

void RegisterBuiltinDrivers() {
  RegisterDriver("text", MakeTextDevice);
  RegisterDriver("pdf", CreatePdfDevice);
  RegisterDriver("png", CreatePngDevice);
  RegisterDriver("cups", CreateCupsDevice);
}

}  // namespace vexla::platform
