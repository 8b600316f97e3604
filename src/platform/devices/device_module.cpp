/*
 * Passes printer calls to entry points that are either linked into the program or looked up in a
 * shared module on first use. Each call that needs a printer goes through Entries(), which settles
 * the pointers once for all threads. A failed load is settled as well: it is not tried again, and
 * its text is recorded anew by each call that reports errors. ForgetCupsServer stands apart and
 * never causes a load.
 */
#include "platform/devices/device_module.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/files.h"
#include "platform/module.h"

// Defined only where the printers are linked in; null here otherwise.
extern "C" {
__attribute__((weak)) vexla::platform::Device* vexla_devices_create(const char* driver,
                                                                    const char* device,
                                                                    const char* port);
__attribute__((weak)) void vexla_devices_default_printer(std::string* printer);
__attribute__((weak)) bool vexla_devices_raw_job(const char* queue, const std::string* bytes);
}

namespace vexla::platform {

namespace {

// The three pointers are set together; while they are null after loading, failure says why.
struct ModuleEntries {
  decltype(&vexla_devices_create) create = nullptr;
  decltype(&vexla_devices_default_printer) default_printer = nullptr;
  decltype(&vexla_devices_raw_job) raw_job = nullptr;
  std::string failure;
};

const DeviceHost& Host() {
  // Static because the module is handed its address. The values are positional and must follow the
  // field order of DeviceHost.
  static const DeviceHost host{kDeviceHostVersion, &RecordError, &FileErrorText, &clock};
  return host;
}

void* OpenModule(std::string& failure) {
  const std::string own = CompanionPath(Companions().devices, kDeviceModuleName);
  if (!own.empty()) {
    if (void* handle = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  // RTLD_NOW makes an unresolved function fail here, not in the middle of a printout. dlerror
  // tells of the latest failure, so the reason given is that of this search by bare name, even
  // when the library's own folder was tried first.
  if (void* handle = dlopen(kDeviceModuleName, RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* reason = dlerror();
  failure = std::string("cannot load the printers' module ") + kDeviceModuleName + ": " +
            (reason != nullptr ? reason : "not found");
  return nullptr;
}

// Loaded once and kept for the life of the process: the libraries beneath it keep state of
// their own that must not be unloaded.
const ModuleEntries& Entries() {
  static ModuleEntries entries;
  static std::once_flag once;
  std::call_once(once, [] {
    // The address of create alone decides for all three.
    if (&::vexla_devices_create != nullptr) {
      entries.create = &::vexla_devices_create;
      entries.default_printer = &::vexla_devices_default_printer;
      entries.raw_job = &::vexla_devices_raw_job;
      return;
    }
    void* handle = OpenModule(entries.failure);
    if (handle == nullptr) return;
    auto attach = reinterpret_cast<decltype(&vexla_devices_attach)>(
        dlsym(handle, "vexla_devices_attach"));
    auto create =
        reinterpret_cast<decltype(&vexla_devices_create)>(dlsym(handle, "vexla_devices_create"));
    auto default_printer = reinterpret_cast<decltype(&vexla_devices_default_printer)>(
        dlsym(handle, "vexla_devices_default_printer"));
    auto raw_job =
        reinterpret_cast<decltype(&vexla_devices_raw_job)>(dlsym(handle, "vexla_devices_raw_job"));
    // attach comes last in the chain, so it runs only when every symbol was found, and no pointer
    // is stored before it accepts the host table.
    if (attach == nullptr || create == nullptr || default_printer == nullptr ||
        raw_job == nullptr || !attach(&Host())) {
      entries.failure = std::string("the printers' module ") + kDeviceModuleName +
                        " does not belong to this library";
      return;
    }
    entries.create = create;
    entries.default_printer = default_printer;
    entries.raw_job = raw_job;
  });
  return entries;
}

}  // namespace

std::unique_ptr<Device> CreateModuleDevice(const char* driver, const char* device,
                                           const char* port) {
  const ModuleEntries& entries = Entries();
  if (entries.create == nullptr) {
    RecordError(ErrorCode::kPrinter, entries.failure);
    return nullptr;
  }
  // The caller takes ownership of the raw pointer; a null stays null.
  return std::unique_ptr<Device>(entries.create(driver, device, port));
}

bool CupsRawJob(const std::string& queue, const std::string* bytes) {
  const ModuleEntries& entries = Entries();
  if (entries.raw_job == nullptr) {
    RecordError(ErrorCode::kPrinter, entries.failure);
    return false;
  }
  return entries.raw_job(queue.c_str(), bytes);
}

std::string ModuleDefaultPrinter() {
  const ModuleEntries& entries = Entries();
  std::string printer;
  // A module that did not load records no error here: the answer is just empty.
  if (entries.default_printer != nullptr) entries.default_printer(&printer);
  return printer;
}

void ForgetCupsServer() {
  // The module keeps libcups to itself (RTLD_LOCAL); asked by name, without loading it.
  void* cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (cups == nullptr) return;
  using SetServer = void (*)(const char*);
  if (auto set_server = reinterpret_cast<SetServer>(dlsym(cups, "cupsSetServer"))) {
    // libcups tracks the server per thread, so this acts on the calling thread. CupsSession
    // compares the server at its next use and drops its connection and queues if the name differs.
    set_server(nullptr);
  }
  // RTLD_NOLOAD still counts a reference when it succeeds; this gives back that one only.
  dlclose(cups);
}

}  // namespace vexla::platform
