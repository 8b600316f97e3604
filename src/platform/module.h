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

// Where the library's companions lie, each a folder relative to the library's own folder: the
// printers' module and the register service. Both lie beside the library of a build tree; an
// installed library is told the folders of its installed layout when it is loaded, so that a
// tree installed under any prefix, or moved whole, finds its own companions.
struct CompanionFolders {
  std::string devices = ".";
  std::string service = ".";
};
CompanionFolders& Companions();
// The file of that name in a companion folder; "" when this library's own place is unknown.
std::string CompanionPath(const std::string& folder, std::string_view name);

// This process's id.
int ProcessId();

// The environment variable value, or "" when unset.
std::string Environment(const char* name);

}  // namespace vexla::platform
