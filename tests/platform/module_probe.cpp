// Started by the module tests under the register application's names: reports what the
// module services see from inside a program of that name.
#include <cstdio>

#include "platform/module.h"

int main() {
  using namespace vexla::platform;
  const ModuleHandle application = GetModuleHandle("Vexla");
  if (application == nullptr) return 2;
  if (GetModuleHandle("VEXLA") != application) return 3;
  if (GetModuleHandle("Kasa") != nullptr) return 4;
  if (application == LibraryModule()) return 5;
  std::printf("%s", GetModuleFileName(application).c_str());
  return 0;
}
