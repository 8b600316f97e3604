/* Compiled as C99: the public header must be usable from C as it is from C++. */
#include "vexla/vexla.h"

uint8_t vexla_header_check(void);

uint8_t vexla_header_check(void) {
  long double kwoty[5];
  const char* stopka[] = {"Dzi\xea" "kujemy", 0};
  long double naleznosc = 0;
  if (!_Init("Rano", 0, 1, "K1")) return 0;
  (void)_OtworzSzuflade(1, "any", 2.0);
  (void)_Obroty(&kwoty[0], &kwoty[1], &kwoty[2], &kwoty[3], &kwoty[4]);
  (void)_KlientPlaci(0, &naleznosc, stopka, 0);
  _DF_Shutdown();
  return 1;
}
