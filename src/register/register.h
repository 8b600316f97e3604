// Attaching and detaching users, and the register's queries and setters.
#pragma once

#include <cstdint>

#include "register/kasa.h"

namespace vexla::reg {

// The reason of a call that needs the record while none exists.
inline constexpr const char kTekstNieDolaczony[] =
    "no register is attached (no _Init, or after the last _DF_Shutdown)";

// 0 (and no user counted) only when the record cannot be created.
uint8_t Init(const char* zmiana, int16_t nr_kasy, const char* id_kasy);
// A failed final save, and a shutdown without a user, are recorded as the call's failure.
void DF_Shutdown();
// Whether the next DF_Shutdown is the one that saves and frees the record.
bool OstatniUzytkownik();
int16_t Inited();
int16_t UsersNo();

// Each function below that works on the record gives 0 when no record exists.
long double StanKasy();
// A null pointer is passed over.
uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e);
int32_t NumerParagonu();
// Puts the amount into the drawer of the record in memory; the books are not saved.
// Receipt closing calls this so that its cash is saved with the turnover and the receipt
// number in one replacement of the settings file (ZapiszKsiegi).
void DodajDoKasy(Kasa& kasa, long double kwota);
// Cash paid in (or taken out, when negative): the books with the new cash are saved at once,
// and only then does the record take it. 0, the cash unchanged, for an amount that would leave
// the cash not finite or beyond a double, and when the books could not be saved.
uint8_t Wplata(long double kwota);
// Refuses (0, rates unchanged) a rate that is negative or not a finite single real.
uint8_t PTU(long double a, long double b, long double c, long double d);
uint8_t UstawWysow(int16_t linie);
uint8_t LadnieDrukuj(uint8_t ladnie);
// Stores the lines of the text (split at CR and LF, in place) as linia0, linia1, ... of the
// header section. Works without a record.
uint8_t UstawNaglowek(char* tekst);
uint8_t PobierzBlad(char** tekst);

// Sets the cash at the start of the shift of the attached record, for a register program
// that keeps its shift across runs. 0 when no record exists or the amount is not finite.
uint8_t UstawStanPoczatkowy(long double kwota);
// Keeps the cash of the attached record as the start of the shift in the settings file; 0
// when no record exists or the file could not be written (the reason recorded).
uint8_t ZachowajPoczatekZmiany();
// Keeps the mark of a batch of receipts in the record's section of the settings file; 0 when
// no record exists, the mark is null or the file could not be written (the reason recorded).
uint8_t ZachowajZnakPartii(const char* znak);

// Changes the settings file while no record exists. 1 on success, else 0.
uint8_t UstawPlikUstawien(const char* sciezka);

}  // namespace vexla::reg
