// The PDF, PNG and CUPS printers are built into a module of their own, libvexla-devices.so,
// which the library loads (from its own folder, else by the system's library search) only
// when a printout first needs one of them: a program that prints on the text device, or
// prints nothing, never maps cairo, fontconfig or CUPS. A program that links the printers in
// (the tests do) uses them directly.
//
// The module shares this library's error channel and clock through a DeviceHost table it
// is given when loaded.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/gdi.h"

namespace vexla::platform {

inline constexpr const char kDeviceModuleName[] = "libvexla-devices.so";
inline constexpr int kDeviceHostVersion = 1;

struct DeviceHost {
  int version = kDeviceHostVersion;
  void (*record_error)(ErrorCode code, std::string text) = nullptr;
  std::string (*file_error_text)(const char* what, const std::string& path, int errno_value) =
      nullptr;
  Clock& (*clock)() = nullptr;
};

// The device of a driver of the module ("pdf", "png", "cups"); null, with the reason
// recorded, when the module cannot be loaded or the device cannot be started.
std::unique_ptr<Device> CreateModuleDevice(const char* driver, const char* device,
                                           const char* port);
// The CUPS default destination as a printer text ("NAME,cups"), "" when there is none or the
// module cannot be loaded.
std::string ModuleDefaultPrinter();

// A raw job of bytes on a CUPS queue (null bytes: only that the queue is known); false, with
// the reason recorded, when the module cannot be loaded or the server refuses.
bool CupsRawJob(const std::string& queue, const std::string* bytes);

// Makes the CUPS client library take its server from the environment again, after
// CUPS_SERVER changed (the register service puts each caller's in force). Nothing to do while
// no printer has loaded the library.
void ForgetCupsServer();

}  // namespace vexla::platform

// The module's entry points, looked up by name.
extern "C" {
bool vexla_devices_attach(const vexla::platform::DeviceHost* host);
vexla::platform::Device* vexla_devices_create(const char* driver, const char* device,
                                              const char* port);
void vexla_devices_default_printer(std::string* printer);
bool vexla_devices_raw_job(const char* queue, const std::string* bytes);
}
