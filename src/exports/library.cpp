// The shared library libvexla.so: the exported functions come from the exports archive,
// linked whole; the version script keeps every other symbol local.
// Load-time set-up: the settings file is placed once, when the library is loaded.

#include <cstdlib>
#include <cstring>

#include "exports/service/client.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace {

// An installed library keeps the books in the state folder fixed when it was configured; a
// library run from its build tree keeps them beside the register program or itself.
std::string SettingsFileOfThisBuild() {
#if defined(VEXLA_INSTALLED_SETTINGS_FILE)
  return vexla::reg::UstalPlikUstawienInstalacji(VEXLA_INSTALLED_SETTINGS_FILE);
#else
  return vexla::reg::UstalPlikUstawien();
#endif
}

__attribute__((constructor)) void PlaceSettingsFile() {
  try {
    vexla::reg::Rejestr().PlikUstawien = SettingsFileOfThisBuild();
  } catch (...) {
    // The load goes on; the path stays empty and every look-up gives its default.
  }
}

// Programs share the register of a settings file through its register service unless
// VEXLA_SERVICE=off keeps the register in this process.
__attribute__((constructor)) void ChooseWhereTheRegisterLives() {
  const char* mode = std::getenv("VEXLA_SERVICE");
  vexla::service::client_enabled = mode == nullptr || std::strcmp(mode, "off") != 0;
}

}  // namespace
