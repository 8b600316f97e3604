// The drivers every build knows.
#pragma once

namespace vexla::platform {

// Their names: the text and escpos drivers live in the library itself, the others in the
// devices module, loaded when a printout first needs one.
inline constexpr const char* kBuiltinDrivers[] = {"text", "pdf", "png", "cups", "escpos"};

// Registers each built-in driver with RegisterDriver. The device layer calls it once, on its
// first use.
void RegisterBuiltinDrivers();

}  // namespace vexla::platform
