/*
 * Holds the one shared register state, built on first use.
 */
#include "register/kasa.h"

namespace vexla::reg {

StanRejestru& Rejestr() {
  static StanRejestru stan;
  return stan;
}

}  // namespace vexla::reg
