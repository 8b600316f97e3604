// Issues receipts on the text printer until it is killed: the register a crash test kills at
// random moments. Usage: receipt_loop SETTINGS_FILE. Receipt n costs Price(n), in class A.
#include <cstdlib>

#include "vexla/vexla.h"

namespace {

// The price of receipt n in whole units, so that the books can be recomputed from the
// receipt numbers alone.
long double Price(int32_t n) {
  return static_cast<long double>(1 + n % 7);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || vexla_set_settings_file(argv[1]) == 0) return 2;
  if (_Init("Ranna", 0, 1, "K1") == 0) return 1;
  // Bounded, so that a child whose parent died stops by itself.
  for (int i = 0; i < 100000; ++i) {
    const int32_t next = _NumerParagonu() + 1;
    if (_NowyParagon(nullptr) == 0) return 1;
    if (_Pozycja("Towar", 1, VEXLA_KLASA_A, Price(next)) == 0) return 1;
    long double due = 0;
    _KlientPlaci(0, &due, nullptr, 0);
  }
  _DF_Shutdown();
  return 0;
}
