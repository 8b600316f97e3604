#include "platform/gdi.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/devices/builtin_drivers.h"
#include "platform/encoding.h"

namespace vexla::platform {

namespace {

std::string DriverKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = AsciiLower(c);
  return key;
}

struct DriverRegistry {
  std::mutex mutex;
  std::map<std::string, DriverFactory> factories;
};

DriverRegistry& Registry() {
  static DriverRegistry* registry = new DriverRegistry;
  return *registry;
}

// The built-in drivers are registered on the first use of the registry, before anything a
// caller registers, so that a caller's driver of the same name replaces the built-in one.
// The lock is recursive because the built-in list registers through RegisterDriver.
void EnsureBuiltinDrivers() {
  static std::recursive_mutex mutex;
  static bool registered = false;
  std::lock_guard lock(mutex);
  if (registered) return;
  registered = true;
  RegisterBuiltinDrivers();
}

// A name of the printer text in UTF-8; none for a missing name.
std::optional<std::string> AsUtf8(const char* name) {
  if (name == nullptr) return std::nullopt;
  return Cp1250ToUtf8(name);
}

}  // namespace

void RegisterDriver(const std::string& name, DriverFactory factory) {
  EnsureBuiltinDrivers();
  DriverRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.factories[DriverKey(name)] = std::move(factory);
}

void UnregisterDriver(const std::string& name) {
  EnsureBuiltinDrivers();
  DriverRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(DriverKey(name));
}

HDC CreateDC(const char* driver, const char* device, const char* port, const void* /*init_data*/) {
  if (driver == nullptr) return nullptr;
  EnsureBuiltinDrivers();
  DriverFactory factory;
  {
    DriverRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.factories.find(DriverKey(driver));
    if (found == registry.factories.end()) return nullptr;
    factory = found->second;
  }
  // The printer text is CP1250 like every text of the settings file; file systems and CUPS
  // queues take their names in UTF-8.
  const std::optional<std::string> device_name = AsUtf8(device);
  const std::optional<std::string> port_name = AsUtf8(port);
  // The factory runs unlocked: a device may take its time to start.
  std::unique_ptr<Device> created = factory ? factory(device_name ? device_name->c_str() : nullptr,
                                                      port_name ? port_name->c_str() : nullptr)
                                            : nullptr;
  return created.release();
}

bool DeleteDC(HDC dc) {
  if (dc == nullptr) return false;
  delete dc;
  return true;
}

int StartDoc(HDC dc, const DOCINFO* info) {
  if (dc == nullptr || info == nullptr) return -1;
  return dc->StartDoc(*info);
}

int EndDoc(HDC dc) {
  return dc == nullptr ? -1 : dc->EndDoc();
}

int StartPage(HDC dc) {
  return dc == nullptr ? 0 : dc->StartPage();
}

int EndPage(HDC dc) {
  return dc == nullptr ? -1 : dc->EndPage();
}

int GetDeviceCaps(HDC dc, int index) {
  return dc == nullptr ? 0 : dc->GetDeviceCaps(index);
}

bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  if (dc == nullptr || metrics == nullptr) return false;
  return dc->GetTextMetrics(*metrics);
}

int SetBkMode(HDC dc, int mode) {
  return dc == nullptr ? 0 : dc->SetBkMode(mode);
}

unsigned GetTextAlign(HDC dc) {
  return dc == nullptr ? kGdiError : dc->GetTextAlign();
}

unsigned SetTextAlign(HDC dc, unsigned flags) {
  return dc == nullptr ? kGdiError : dc->SetTextAlign(flags);
}

bool TextOut(HDC dc, int x, int y, const char* text, int length) {
  if (dc == nullptr || length < 0 || (text == nullptr && length > 0)) return false;
  return dc->TextOut(x, y, text, length);
}

bool SetUpDevice(HDC dc, const PrinterSetUp& setup) {
  return dc != nullptr && dc->SetUp(setup);
}

DeviceContext& DeviceContext::operator=(DeviceContext&& other) noexcept {
  if (this != &other) {
    Reset(other.dc_);
    other.dc_ = nullptr;
  }
  return *this;
}

void DeviceContext::Reset(HDC dc) {
  if (dc_ != nullptr && dc_ != dc) DeleteDC(dc_);
  dc_ = dc;
}

}  // namespace vexla::platform
