// Module services: which program and which library are running, and where their files lie.
#pragma once

#include <string>
#include <string_view>

namespace vexla::platform {

// An opaque module handle; null when the module is not loaded.
using ModuleHandle = const void*;

// "Vexla" (the register application) is present when the running program's executable is
// named vexla (case ignored, an .exe ending dropped). Any other name looks for nothing else.
ModuleHandle GetModuleHandle(const char* name);
// This library's own module.
ModuleHandle LibraryModule();
// The full path of the module's file, "" when unknown.
std::string GetModuleFileName(ModuleHandle module);

// Whether an executable at path is the register application: its file name, without folder
// and without an .exe ending, is vexla, case ignored.
bool IsRegisterApplicationName(std::string_view path);

// The environment variable value, or "" when unset.
std::string Environment(const char* name);

}  // namespace vexla::platform
