// Linked into the installed library and the installed register service only: their
// companions lie in the folders of the installed layout, given as paths from the folder of
// the file itself (fixed when the build was configured), so that a tree installed under any
// prefix, or moved whole, finds its own parts.

#include "platform/module.h"

namespace {

__attribute__((constructor)) void FindTheInstalledCompanions() {
  try {
    vexla::platform::Companions().devices = VEXLA_INSTALLED_DEVICES_FOLDER;
    vexla::platform::Companions().service = VEXLA_INSTALLED_SERVICE_FOLDER;
  } catch (...) {
    // Out of memory at load: the companions are looked for beside the file.
  }
}

}  // namespace
