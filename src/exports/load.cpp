// Load-time set-up: the settings file is placed once, when the library is loaded.

#include <cstdlib>
#include <cstring>

#include "exports/service/client.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace {

__attribute__((constructor)) void PlaceSettingsFile() {
  try {
    vexla::reg::Rejestr().PlikUstawien = vexla::reg::UstalPlikUstawien();
  } catch (...) {
    // The load goes on; the path stays empty and every look-up gives its default.
  }
}

// Programs share the register of a settings file through its register service unless
// VEXLA_SERVICE=off keeps the register in this process.
__attribute__((constructor)) void ChooseWhereTheRegisterLives() {
  const char* mode = std::getenv("VEXLA_SERVICE");
  vexla::service::EnableClient(mode == nullptr || std::strcmp(mode, "off") != 0);
}

}  // namespace
