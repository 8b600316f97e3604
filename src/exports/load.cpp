// Load-time set-up: the settings file is placed once, when the library is loaded.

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

}  // namespace
