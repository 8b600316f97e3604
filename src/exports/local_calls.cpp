// The register calls run in this process: each converts its arguments and calls the core.

#include "exports/calls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "exports/call_guard.h"
#include "platform/error.h"
#include "printer/journalled_print.h"
#include "printer/printer.h"
#include "receipt/receipt.h"
#include "register/journal_books.h"
#include "register/register.h"
#include "reports/reports.h"

namespace vexla::exports::local {

using platform::ErrorCode;

namespace {

// The reason a call's failure carries when none of its layers recorded a more precise one.
constexpr Failure kNotAttached{ErrorCode::kNotAttached, vexla::reg::kTekstNieDolaczony};
// Init's own fallback: it is the call that makes the record, so it cannot fall back on
// kNotAttached as the calls that read one do.
constexpr Failure kNoRecord{ErrorCode::kOutOfMemory, "the register record could not be made"};
constexpr Failure kNotSaved{ErrorCode::kBooksNotSaved, "the settings file could not be written"};
constexpr Failure kRefused{ErrorCode::kArgumentRefused, "an argument was refused"};
constexpr Failure kPrinter{ErrorCode::kPrinter, "the printer could not print or end the printout"};

}  // namespace

// No Failure goes with this call, so a 0 from the printer layer carries only the reason that layer
// recorded.
uint8_t OtworzSzuflade() {
  return Guarded(Needs::kNothing, uint8_t{0}, [] { return printer::OtworzSzuflade(); });
}
// Either line may be null and is then passed on as an empty text, so the printer layer gets two
// valid strings whatever the caller left out.
uint8_t ShowOnDisplay(const char* top, const char* bottom) {
  return Guarded(Needs::kNothing, uint8_t{0}, [&] {
    return printer::WyswietlDwieLinie(top != nullptr ? top : "", bottom != nullptr ? bottom : "");
  });
}
// Nothing is shown: this call and the two after it answer 1 without reaching the core. Their
// fallback is 1 as well, so the caller sees the same result on either path.
uint8_t WyswietlNapis() {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}
uint8_t WyswietlTekst() {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}
uint8_t UstawZegar() {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}

// The unnamed number is accepted to keep the signature and goes no further. No record is needed
// beforehand, since this call is what attaches the program to one.
uint8_t Init(const char* zmiana, uint32_t, int16_t nr_kasy, const char* id_kasy) {
  return GuardedResult(Needs::kNothing, kNoRecord,
                       [&] { return vexla::reg::Init(zmiana, nr_kasy, id_kasy); });
}

// Gives 0: a result only so that it travels like every call of the table.
int DF_Shutdown() {
  GuardedVoid(Needs::kNothing, [] {
    // The last user's shutdown ends a receipt still open: it was never paid.
    if (vexla::reg::OstatniUzytkownik()) vexla::receipt::PorzucParagon(*vexla::reg::BiezacaKasa());
    // Must come after the receipt is dropped: that step dereferences the current register, which
    // the last user's detaching may end.
    vexla::reg::DF_Shutdown();
  });
  // Not a failure value, unlike the 0 of the uint8_t calls: it is given whether or not anything
  // was attached.
  return 0;
}

// Needs no record, so a program can ask before its first Init and after its last shutdown.
int16_t Inited() {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::Inited(); });
}

int16_t UsersNo() {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::UsersNo(); });
}

// Reads the same count as UsersNo; the L calls for the cash balance and the turnovers likewise
// share their counterparts' core function.
int16_t LUsersNo() {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::UsersNo(); });
}

// Plain Guarded, because 0 is also a genuine balance: treating it as a failure would record an
// error for an empty drawer. NumerParagonu is handled the same way.
long double StanKasy() {
  return Guarded(Needs::kRecord, 0.0L, [] { return vexla::reg::StanKasy(); });
}

long double LStanKasy() {
  return Guarded(Needs::kRecord, 0.0L, [] { return vexla::reg::StanKasy(); });
}

uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::Obroty(a, b, c, d, e); });
}

uint8_t LObroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::Obroty(a, b, c, d, e); });
}

int32_t NumerParagonu() {
  return Guarded(Needs::kRecord, int32_t{0}, [] { return vexla::reg::NumerParagonu(); });
}

// The unnamed first number is dropped here; only the amount reaches the books.
uint8_t Wplata(uint32_t, long double kwota) {
  return GuardedResult(Needs::kRecord, kNotSaved, [&] { return vexla::reg::Wplata(kwota); });
}

uint8_t PTU(long double a, long double b, long double c, long double d) {
  return GuardedResult(Needs::kRecord, kRefused, [&] { return vexla::reg::PTU(a, b, c, d); });
}

uint8_t UstawWysow(int16_t linie) {
  return GuardedResult(Needs::kRecord, kNotAttached, [&] { return vexla::reg::UstawWysow(linie); });
}

uint8_t LadnieDrukuj(uint8_t ladnie) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::LadnieDrukuj(ladnie); });
}

// The text is not const because the core overwrites its line ends in place, so a caller must pass
// writable memory, not a literal. It works without a record.
uint8_t UstawNaglowek(char* tekst) {
  return GuardedResult(Needs::kNothing, kNotSaved,
                       [&] { return vexla::reg::UstawNaglowek(tekst); });
}

// The pointer has three states: null, pointing to null (to be set to the library's own text), or
// pointing to a caller's buffer. The text takes at most 15 bytes, so 14 characters and the
// terminator.
uint8_t PobierzBlad(char** tekst) {
  return GuardedResult(Needs::kNothing, kRefused, [&] { return vexla::reg::PobierzBlad(tekst); });
}

uint8_t NowyParagon(const char* const* linie) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::receipt::NowyParagon(linie); });
}

uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::receipt::Pozycja(nazwa, ilosc, klasa, cena); });
}

// The unnamed code is ignored. The amount is read and written through the same pointer, so the
// caller's value is replaced by what the call leaves there.
int32_t KlientPlaci(uint32_t, long double* kwota_naleznosci, const char* const* stopka,
                    int8_t rabat) {
  return GuardedResult(Needs::kRecord, kPrinter, [&] {
    return vexla::receipt::KlientPlaci(kwota_naleznosci, stopka, rabat);
  });
}

uint8_t AnulujParagon() {
  return GuardedResult(Needs::kRecord, kPrinter, [] { return vexla::receipt::AnulujParagon(); });
}

// Needs no record, unlike AnulujParagon: the printer can be reset before any Init.
uint8_t Reset() {
  return GuardedResult(Needs::kNothing, kPrinter, [] { return vexla::printer::Reset(); });
}

uint8_t DrukujStanKasy() {
  return GuardedResult(Needs::kRecord, kPrinter, [] { return vexla::reports::DrukujStanKasy(); });
}

uint8_t RaportZmiany(const char* kasjer) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::reports::RaportZmiany(kasjer); });
}

// Needs no record, so a program that lost its service can ask before attaching again. The fallback
// is -1, not 0, because 0 means "not booked" and a caller told that might book the sale twice.
int BookingOutcome(const char* call_id, int32_t* number) {
  return Guarded(Needs::kNothing, -1, [&] {
    return vexla::reg::WynikWywolania(call_id != nullptr ? call_id : "", number);
  });
}

// Needs::kRecord is what allows the dereference of BiezacaKasa below; loosening it would let a
// program that is not attached reach a null register.
uint8_t JournalCopy(int32_t number) {
  return GuardedResult(Needs::kRecord, kPrinter, [&] {
    return vexla::printer::DrukujKopie(*vexla::reg::BiezacaKasa(), number);
  });
}

uint8_t SetShiftStart(long double cash) {
  return GuardedResult(Needs::kRecord, kRefused,
                       [&] { return vexla::reg::UstawStanPoczatkowy(cash); });
}

uint8_t KeepShiftStart() {
  return GuardedResult(Needs::kRecord, kRefused,
                       [] { return vexla::reg::ZachowajPoczatekZmiany(); });
}

// The mark is handed on as it came, null included, whereas BookingOutcome turns a null id into an
// empty text first.
uint8_t KeepBatchMark(const char* mark) {
  return GuardedResult(Needs::kRecord, kRefused,
                       [&] { return vexla::reg::ZachowajZnakPartii(mark); });
}

}  // namespace vexla::exports::local
