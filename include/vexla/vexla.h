/*
 * vexla: receipt printing and register bookkeeping for point-of-sale software.
 *
 * The calls of a fiscal-printer driver, printing every receipt as text lines on an ordinary
 * printer and keeping the register's books (cash, turnover, receipt number) in the settings
 * file vexla.ini. Every text is a terminated byte string in code page 1250.
 *
 * Calls may come from several threads: each call runs to its end alone.
 */
#ifndef VEXLA_VEXLA_H
#define VEXLA_VEXLA_H

#include <stdint.h>

#include <vexla/version.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VEXLA_BUILDING)
#define VEXLA_API __attribute__((visibility("default")))
#else
#define VEXLA_API
#endif

/* The device calls read no argument and accept whatever a caller passes. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
#define VEXLA_ANY_ARGUMENTS ...
#else
#define VEXLA_ANY_ARGUMENTS
#endif

/* VAT classes of _Pozycja. */
enum { VEXLA_KLASA_A = 0, VEXLA_KLASA_B, VEXLA_KLASA_C, VEXLA_KLASA_D, VEXLA_KLASA_E };

/* Register users and the register record. */
VEXLA_API uint8_t _Init(const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy);
VEXLA_API void _DF_Shutdown(void);
VEXLA_API int16_t _Inited(void);
VEXLA_API int16_t _UsersNo(void);
VEXLA_API int16_t _LUsersNo(void);

/* Queries and setters. */
VEXLA_API long double _StanKasy(void);
VEXLA_API long double _LStanKasy(void);
VEXLA_API uint8_t _Obroty(long double* a, long double* b, long double* c, long double* d,
                          long double* e);
VEXLA_API uint8_t _LObroty(long double* a, long double* b, long double* c, long double* d,
                           long double* e);
VEXLA_API int32_t _NumerParagonu(void);
VEXLA_API uint8_t _Wplata(uint32_t nieczytane, long double kwota);
VEXLA_API uint8_t _PTU(long double a, long double b, long double c, long double d);
VEXLA_API uint8_t _UstawWysow(int16_t linie);
VEXLA_API uint8_t _LadnieDrukuj(uint8_t ladnie);
VEXLA_API uint8_t _UstawNaglowek(char* tekst);
VEXLA_API uint8_t _PobierzBlad(char** tekst);

/* Cash drawer, customer display and device clock: accepted, nothing is driven. */
VEXLA_API uint8_t _OtworzSzuflade(VEXLA_ANY_ARGUMENTS);
VEXLA_API uint8_t _WyswietlNapis(VEXLA_ANY_ARGUMENTS);
VEXLA_API uint8_t _WyswietlTekst(VEXLA_ANY_ARGUMENTS);
VEXLA_API uint8_t _UstawZegar(VEXLA_ANY_ARGUMENTS);

/* Receipts. A line list ends at a null pointer or at an empty text.
 * A receipt is open from a successful _NowyParagon until _KlientPlaci or _AnulujParagon ends
 * it, its printout ends or gives way to another (_Reset, a cash report, a new _NowyParagon),
 * or the last user detaches. _KlientPlaci saves the receipt's books before its printout is
 * released: it returns 0, and nothing is booked or reaches the printer, when no receipt is
 * open or the books could not be saved; when the printout could not be ended, the books are
 * put back and it returns 0. _Wplata returns 0 when the cash could not be saved. */
VEXLA_API uint8_t _NowyParagon(const char* const* linie);
VEXLA_API uint8_t _Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena);
VEXLA_API int32_t _KlientPlaci(uint32_t kod, long double* kwota_naleznosci, const char* const* stopka,
                               int8_t rabat);
VEXLA_API uint8_t _AnulujParagon(void);
VEXLA_API uint8_t _Reset(void);

/* Cash reports. */
VEXLA_API uint8_t _DrukujStanKasy(void);
VEXLA_API uint8_t _RaportZmiany(const char* kasjer);

/* ---- Extensions ---------------------------------------------------------------------------- */

/* Message boxes: flags hold VEXLA_MB_ICONSTOP or VEXLA_MB_ICONEXCLAMATION; the text is UTF-8.
 * Without a handler a message goes to standard error. A null handler restores that. */
enum { VEXLA_MB_ICONSTOP = 0x10, VEXLA_MB_ICONEXCLAMATION = 0x30 };
typedef void (*vexla_message_handler)(const char* text_utf8, unsigned flags, void* user_data);
VEXLA_API void vexla_set_message_handler(vexla_message_handler handler, void* user_data);

/* The settings file in use. It can be changed only while no register record exists
 * (before the first _Init or after the last _DF_Shutdown): 1 on success, else 0.
 * The path texts returned here and by vexla_system_profile_file stay valid until the same
 * thread makes the same call again. */
VEXLA_API const char* vexla_settings_file(void);
VEXLA_API uint8_t vexla_set_settings_file(const char* path);

/* Sets the cash at the start of the shift on the attached register record. Every _Init starts
 * a shift at the saved cash; a register program that runs once per command keeps the start
 * of its shift itself and hands it back here after _Init. 1 on success; 0 when no record
 * exists or the amount is not finite. */
VEXLA_API uint8_t vexla_set_shift_start(long double cash);

/* The system profile (the file holding [windows] device and [intl] sShortDate). */
VEXLA_API const char* vexla_system_profile_file(void);

/* Profile files read and written with the library's own rules (what _Init and the receipts
 * see). Read: the number of bytes copied into buffer (cut to size - 1, terminated); 0 with
 * VEXLA_ERROR_ARGUMENT_REFUSED when the file, section or key is null.
 * Write: 1 when stored, 0 when the file could not be written or the value was refused. */
VEXLA_API int vexla_profile_read(const char* file, const char* section, const char* key,
                                 const char* default_value, char* buffer, int size);
VEXLA_API uint8_t vexla_profile_write(const char* file, const char* section, const char* key,
                                      const char* value);

/* The printer a print job would use now, as "DEVICE,DRIVER,PORT" (empty: none), and where it
 * came from: "settings", "system", "cups" or "". Returns the number of bytes copied. */
VEXLA_API int vexla_printer_in_force(char* buffer, int size, const char** source);

/* Why the last call of this thread failed. Every exported call sets it: a call that succeeds
 * clears it to VEXLA_ERROR_NONE. The text is UTF-8 (which file, which system error, which
 * argument) and stays valid until this thread's next call into the library. Codes are only
 * ever added. */
enum vexla_error {
  VEXLA_ERROR_NONE = 0,
  VEXLA_ERROR_NOT_ATTACHED = 1,        /* no _Init, or after the last _DF_Shutdown */
  VEXLA_ERROR_NO_RECEIPT_OPEN = 2,     /* a receipt call while no receipt is open */
  VEXLA_ERROR_ARGUMENT_REFUSED = 3,    /* an argument outside what the call accepts */
  VEXLA_ERROR_PRINTER = 4,             /* the printer could not be started or the printout ended */
  VEXLA_ERROR_BOOKS_NOT_SAVED = 5,     /* the settings file could not be written */
  VEXLA_ERROR_SETTINGS_UNREADABLE = 6, /* the settings file exists but cannot be read or used */
  VEXLA_ERROR_OUT_OF_MEMORY = 7,
  VEXLA_ERROR_SERVICE = 8              /* the register service could not be reached or started */
};
VEXLA_API int vexla_last_error(void);
VEXLA_API const char* vexla_last_error_text(void);

/* The register service of the settings file in use, as UTF-8 text lines: one
 * "program PID USERS NAME" for each program with users attached, then "users N" (all users of
 * the register) and "receipt open" or "receipt none". Returns the number of bytes copied (cut
 * to size - 1, terminated); 0 and an empty text when no service runs; -1 when one listens but
 * cannot be asked (the reason is in vexla_last_error_text). */
VEXLA_API int vexla_service_status(char* buffer, int size);

/* The register service program the library starts when a program attaches and none runs:
 * $VEXLA_SERVICE_PROGRAM, else vexla-registerd beside the library, else the installed one.
 * Valid until the same thread makes the same call again. */
VEXLA_API const char* vexla_service_program(void);

/* The library's version, "MAJOR.MINOR.PATCH". */
VEXLA_API const char* vexla_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXLA_VEXLA_H */
