// The calls that act on the register record: the one table of them. Each line gives a call's
// number on the service's wire, its result, its name, its parameters and how the service
// treats it. The local calls (local_calls.cpp) are declared from it, and the register
// service's client stubs, encoder, decoder and dispatcher come from it (service/call_codec.h):
// the kinds of the arguments and results are the C++ types of the parameters.
//
// Adding a call: one line here, its body in local_calls.cpp, its exported function in
// exports.cpp (Route<local::Name>), and its line in export_list.h and the header.
#pragma once

#include <cstdint>

namespace vexla::exports {

// How the register service treats a call.
enum CallFlags : unsigned {
  kPlain = 0,
  kAttaches = 1u << 0,  // a result of 1 attaches one more user of the calling program
  kDetaches = 1u << 1,  // detaches one user of the calling program
  kStarts = 1u << 2,    // may start the service when none runs
  kReceipt = 1u << 3,   // touches the open receipt or prints: waits while another's is open
  // books money under an id its calling program makes (exports.cpp's Route) and the call
  // carries; an answer lost is an outcome unknown, not a failure
  kBooks = 1u << 4,
};

}  // namespace vexla::exports

// X(number, Result, Name, (parameters), flags)
#define VEXLA_RECORD_CALLS(X)                                                                    \
  X(2, uint8_t, OtworzSzuflade, (), kPlain)                                                      \
  X(3, uint8_t, WyswietlNapis, (), kPlain)                                                       \
  X(17, uint8_t, WyswietlTekst, (), kPlain)                                                      \
  X(4, uint8_t, UstawZegar, (), kPlain)                                                          \
  X(18, uint8_t, Init,                                                                           \
    (const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy),             \
    kAttaches | kStarts)                                                                         \
  X(19, int, DF_Shutdown, (), kDetaches)                                                         \
  X(24, int16_t, Inited, (), kPlain)                                                             \
  X(25, int16_t, UsersNo, (), kPlain)                                                            \
  X(28, int16_t, LUsersNo, (), kPlain)                                                           \
  X(16, long double, StanKasy, (), kPlain)                                                       \
  X(27, long double, LStanKasy, (), kPlain)                                                      \
  X(15, uint8_t, Obroty,                                                                         \
    (long double* a, long double* b, long double* c, long double* d, long double* e), kPlain)    \
  X(26, uint8_t, LObroty,                                                                        \
    (long double* a, long double* b, long double* c, long double* d, long double* e), kPlain)    \
  X(14, int32_t, NumerParagonu, (), kPlain)                                                      \
  X(11, uint8_t, Wplata, (uint32_t nieczytane, long double kwota), kBooks)                       \
  X(6, uint8_t, PTU, (long double a, long double b, long double c, long double d), kPlain)       \
  X(22, uint8_t, UstawWysow, (int16_t linie), kPlain)                                            \
  X(23, uint8_t, LadnieDrukuj, (uint8_t ladnie), kPlain)                                         \
  X(21, uint8_t, UstawNaglowek, (char* tekst), kPlain)                                           \
  X(5, uint8_t, PobierzBlad, (char** tekst), kPlain)                                             \
  X(7, uint8_t, NowyParagon, (const char* const* linie), kReceipt)                               \
  X(8, uint8_t, Pozycja, (const char* nazwa, long double ilosc, int8_t klasa, long double cena), \
    kReceipt)                                                                                    \
  X(10, int32_t, KlientPlaci,                                                                    \
    (uint32_t kod, long double* kwota_naleznosci, const char* const* stopka, int8_t rabat),      \
    kReceipt | kBooks)                                                                           \
  X(9, uint8_t, AnulujParagon, (), kReceipt)                                                     \
  X(20, uint8_t, Reset, (), kReceipt)                                                            \
  X(12, uint8_t, DrukujStanKasy, (), kReceipt)                                                   \
  X(13, uint8_t, RaportZmiany, (const char* kasjer), kReceipt)                                   \
  X(100, uint8_t, SetShiftStart, (long double cash), kPlain)                                     \
  X(101, uint8_t, ShowOnDisplay, (const char* top, const char* bottom), kPlain)              \
  X(102, int, BookingOutcome, (const char* call_id, int32_t* number), kStarts)                   \
  X(103, uint8_t, JournalCopy, (int32_t number), kReceipt)                                       \
  X(104, uint8_t, KeepShiftStart, (), kPlain)                                                    \
  X(105, uint8_t, KeepBatchMark, (const char* mark), kPlain)

namespace vexla::exports::local {
#define VEXLA_DECLARE_CALL(number, Result, Name, Parameters, flags) Result Name Parameters;
VEXLA_RECORD_CALLS(VEXLA_DECLARE_CALL)
#undef VEXLA_DECLARE_CALL
}  // namespace vexla::exports::local
