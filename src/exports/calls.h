// The calls that act on the register record, one declaration set for both ways of running
// them: `local` runs the core in this process, `service::remote` has the register service
// run the same local call. The C interface picks one per call (exports.cpp).
#pragma once

#include <cstdint>

#define VEXLA_RECORD_CALLS                                                                         \
  uint8_t OtworzSzuflade();                                                                        \
  uint8_t WyswietlNapis();                                                                         \
  uint8_t WyswietlTekst();                                                                         \
  uint8_t UstawZegar();                                                                            \
  uint8_t Init(const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy);     \
  void DF_Shutdown();                                                                              \
  int16_t Inited();                                                                                \
  int16_t UsersNo();                                                                               \
  int16_t LUsersNo();                                                                              \
  long double StanKasy();                                                                          \
  long double LStanKasy();                                                                         \
  uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e);  \
  uint8_t LObroty(long double* a, long double* b, long double* c, long double* d, long double* e); \
  int32_t NumerParagonu();                                                                         \
  uint8_t Wplata(uint32_t nieczytane, long double kwota);                                          \
  uint8_t PTU(long double a, long double b, long double c, long double d);                         \
  uint8_t UstawWysow(int16_t linie);                                                               \
  uint8_t LadnieDrukuj(uint8_t ladnie);                                                            \
  uint8_t UstawNaglowek(char* tekst);                                                              \
  uint8_t PobierzBlad(char** tekst);                                                               \
  uint8_t NowyParagon(const char* const* linie);                                                   \
  uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena);           \
  int32_t KlientPlaci(uint32_t kod, long double* kwota_naleznosci, const char* const* stopka,      \
                      int8_t rabat);                                                               \
  uint8_t AnulujParagon();                                                                         \
  uint8_t Reset();                                                                                 \
  uint8_t DrukujStanKasy();                                                                        \
  uint8_t RaportZmiany(const char* kasjer);                                                        \
  uint8_t SetShiftStart(long double cash);                                                         \
  int BookingOutcome(const char* call_id, int32_t* number, char* id_buffer, int id_size);        \
  uint8_t JournalCopy(int32_t number);

namespace vexla::exports::local {
VEXLA_RECORD_CALLS
}  // namespace vexla::exports::local

namespace vexla::service::remote {
VEXLA_RECORD_CALLS
}  // namespace vexla::service::remote

#undef VEXLA_RECORD_CALLS
