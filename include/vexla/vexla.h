/*
 * vexla: receipt printing and register bookkeeping for point-of-sale software.
 *
 * The calls of a fiscal-printer driver. Every receipt is printed as text lines on an ordinary
 * printer, and the register's books (cash, turnover, receipt number) are kept in the
 * settings file vexla.ini. Every text is a terminated byte string in code page 1250 unless a
 * block says UTF-8. (This header itself is UTF-8: the Polish texts quoted here are CP1250
 * bytes when they cross the interface.)
 *
 * Calls may come from several threads: each call runs to its end alone, in the C locale, and
 * no exception leaves the library. A child forked after _Init holds no register of its
 * parent's: with the register in the program (VEXLA_SERVICE=off) its calls find none attached
 * and its _Init finds the register held by its parent; through the service it shares the
 * register as any other program, with no user of its own until its _Init. A child forked
 * while another thread is in a call makes calls of its own.
 *
 * Each block below says what a call does, what it writes through its pointers, its result,
 * what it changes in the settings file and since which version it exists. Amounts are in
 * currency units (zloty, two decimals) unless a block says otherwise; the turnover is kept in
 * hundredths and handed out divided by 100.
 *
 * Calling order: _Init, then any other call, and one _DF_Shutdown for each _Init. A receipt
 * is _NowyParagon, any number of _Pozycja, then _KlientPlaci or _AnulujParagon.
 *
 * After a failure vexla_last_error() and vexla_last_error_text() tell this thread why. A call
 * that finds no attached register ("without an attached register" below) fails with
 * VEXLA_ERROR_NOT_ATTACHED; a refused argument gives VEXLA_ERROR_ARGUMENT_REFUSED, a printer
 * that cannot start or end VEXLA_ERROR_PRINTER, a settings file that cannot be written
 * VEXLA_ERROR_BOOKS_NOT_SAVED.
 *
 * Glossary of the Polish names (they are the interface and stay as they are):
 *   Kasa            the register; "Kasa numer N" is register N's section of the settings file
 *   W kasie, stan kasy    the cash in the drawer ("w kasie": in the register)
 *   Stan początkowy the cash at the start of the shift
 *   Paragon         a receipt; Numer paragonu: its number; Nowy paragon: open a receipt
 *   Anuluj paragon  cancel the receipt; "PARAGON ANULOWANY" is printed
 *   Pozycja         an item line: nazwa (name), ilosc (quantity), cena (unit price), klasa
 *                   (VAT class A to E)
 *   Klient płaci    the customer pays: settle, print the end of the receipt, book it
 *   Kwota należności      the amount due
 *   Rabat           a discount, in percent
 *   Stopka          the footer lines of a receipt
 *   Nagłówek        the header lines of every receipt; Ustaw nagłówek: store them
 *   Obrót, Obroty   the turnover of a VAT class, of all five (keys "Obrot A"...)
 *   Wpłata          cash paid into the drawer (negative: taken out)
 *   PTU             VAT (podatek od towarów i usług); the rates of classes A to D
 *   Zmiana          a shift; Raport zmiany: the shift report
 *   Kasjer          the cashier
 *   Wysuw (papieru) the paper feed: blank lines after every printout; Ustaw wysuw: set it
 *   Szerokość paragonu    the receipt width in characters
 *   Ładnie drukuj   "print nicely": a flag that is kept and not used
 *   Szuflada        the cash drawer; Wyświetl napis/tekst: show a text on a customer display;
 *                   Ustaw zegar: set a device clock (none of them is driven here)
 *   Pobierz błąd    fetch the error text
 *   Drukuj stan kasy      print the cash state
 *   nieczytane      "not read": an argument the call ignores
 *   kod             a code that _KlientPlaci ignores
 *   Tak / Nie       yes / no
 *   Brutto / Netto  gross / net (prices with or without VAT)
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

/* VAT classes of _Pozycja: A to D carry the rates of _PTU, E is exempt ("zw"). */
enum { VEXLA_KLASA_A = 0, VEXLA_KLASA_B, VEXLA_KLASA_C, VEXLA_KLASA_D, VEXLA_KLASA_E };

/* ---- Register users and the register record ------------------------------------------- */

/* _Init: attaches one user to the register of the settings file, which the register service
 * vexla-registerd keeps for every program on that file (started by the first _Init; with
 * VEXLA_SERVICE=off the register lives in this process instead).
 * zmiana: the shift name (the first 10 characters are kept; NULL: empty). nieczytane: not
 * read. nr_kasy: the register number; the books are the section "Kasa numer <nr_kasy>".
 * id_kasy: the register identifier printed in "PARAGON NR. <id>/<number>" (the first 20
 * characters; NULL: empty).
 * The first _Init creates the register record and reads from the settings file "W kasie"
 * (the cash, which also starts the shift), "Obrot A" to "Obrot E", "Wysuw papieru" (default
 * 3), "Paragony w cenach brutto" (Tak: prices are gross, the default) and "Szerokość
 * paragonu" (default 40, at most 200); it takes the date order of the date stamps afresh.
 * Every later _Init only counts one more user: its arguments are not looked at. VAT rates
 * start at 0 (see _PTU). Writes nothing to the file.
 * A missing settings file gives the defaults. Result: 1; 0 when the record cannot be
 * allocated (VEXLA_ERROR_OUT_OF_MEMORY) or the settings file exists but cannot be read or used
 * (VEXLA_ERROR_SETTINGS_UNREADABLE; also when it has a second name, a hard link, on which a
 * second register could be held), or the register service cannot be reached or started
 * (VEXLA_ERROR_SERVICE, with the service's reason), or another process holds the register of
 * the settings file (its resolved path, every link followed): a program in embedded mode, or a
 * service (VEXLA_ERROR_REGISTER_HELD, the text naming the holder's pid, program and mode); no
 * user is counted then. Since 1.0. */
VEXLA_API uint8_t _Init(const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy);

/* _DF_Shutdown: detaches one user. The last user's call abandons a receipt still open, saves
 * "W kasie", "Obrot A" to "Obrot E", "Wysuw papieru" and "Szerokość paragonu" in one
 * replacement of the settings file and frees the record; a failed save is told only by
 * vexla_last_error (VEXLA_ERROR_BOOKS_NOT_SAVED), the record is freed all the same. Without
 * an attached user it does nothing (VEXLA_ERROR_NOT_ATTACHED). Since 1.0. */
VEXLA_API void _DF_Shutdown(void);

/* _Inited: 1 while the register record exists (between the first _Init and the last
 * _DF_Shutdown), else 0. Since 1.0. */
VEXLA_API int16_t _Inited(void);

/* _UsersNo and _LUsersNo (the same call): the number of attached users. Since 1.0. */
VEXLA_API int16_t _UsersNo(void);
VEXLA_API int16_t _LUsersNo(void);

/* ---- Queries and setters ---------------------------------------------------------------- */

/* _StanKasy and _LStanKasy (the same call): the cash in the drawer in currency units, as
 * booked (not rounded). 0 without an attached register. Since 1.0. */
VEXLA_API long double _StanKasy(void);
VEXLA_API long double _LStanKasy(void);

/* _Obroty and _LObroty (the same call): writes the turnover of the VAT classes A to E in
 * currency units (the hundredths booked, divided by 100) through a to e; a NULL pointer is
 * skipped. The turnover counts every receipt issued since the books began (in net prices
 * the VAT is included); it is never reset by the library.
 * Result: 1; 0 without an attached register (nothing is written). Since 1.0. */
VEXLA_API uint8_t _Obroty(long double* a, long double* b, long double* c, long double* d,
                          long double* e);
VEXLA_API uint8_t _LObroty(long double* a, long double* b, long double* c, long double* d,
                           long double* e);

/* _NumerParagonu: the number of the last receipt issued: "Numer paragonu" (the next number,
 * default 1) read afresh from the settings file, minus 1. 0 before the first receipt, without
 * an attached register, and when the settings file cannot be read
 * (VEXLA_ERROR_SETTINGS_UNREADABLE). Since 1.0. */
VEXLA_API int32_t _NumerParagonu(void);

/* _Wplata: adds kwota (currency units; negative: cash taken out) to the cash in the drawer
 * and saves "W kasie" and "Obrot A" to "Obrot E" at once, in one replacement of the settings
 * file. nieczytane: not read.
 * Result: 1; 0 without an attached register, when the cash would not be finite or beyond the
 * range of a double, or when the settings file could not be written (the cash is unchanged
 * then, in the record as in the file). Since 1.0. */
VEXLA_API uint8_t _Wplata(uint32_t nieczytane, long double kwota);

/* _PTU: the VAT rates of classes A to D, in percent (23 for 23%); class E is exempt. They are
 * kept as single reals, are not saved and start at 0 with every new record.
 * Result: 1; 0 without an attached register or when a rate is negative, not finite or beyond
 * a single real (no rate is changed then). Since 1.0. */
VEXLA_API uint8_t _PTU(long double a, long double b, long double c, long double d);

/* _UstawWysow: the number of blank lines fed after every printout (0 or less: none). Saved
 * as "Wysuw papieru" by the last _DF_Shutdown.
 * Result: 1; 0 without an attached register. Since 1.0. */
VEXLA_API uint8_t _UstawWysow(int16_t linie);

/* _LadnieDrukuj: keeps the "print nicely" flag; nothing reads it.
 * Result: 1; 0 without an attached register. Since 1.0. */
VEXLA_API uint8_t _LadnieDrukuj(uint8_t ladnie);

/* _UstawNaglowek: stores the header lines printed at the top of every receipt. tekst holds
 * the lines separated by CR, LF or both; empty lines are skipped. THE TEXT IS MODIFIED: each
 * line end is overwritten with a terminator. Line k is written at once to "linia<k>" of the
 * section "Nagłówek paragonu" of the settings file, one write a line; lines stored before
 * beyond the new ones are kept, and a receipt prints the stored lines up to the first missing
 * or empty one. Works with or without a register; without one, the lines are written under
 * the register's lock, as its holder writes them.
 * Result: 1 (also for NULL, which stores nothing); 0 when a line could not be written
 * (VEXLA_ERROR_BOOKS_NOT_SAVED; the lines before it are stored), or, without a register of this
 * program's, when another program holds the register (VEXLA_ERROR_REGISTER_HELD, naming it;
 * nothing is stored). Since 1.0. */
VEXLA_API uint8_t _UstawNaglowek(char* tekst);

/* _PobierzBlad: the error text, always "Nieznany błąd!" (15 bytes in code page 1250, the
 * terminator included). When *tekst is NULL, *tekst is set to the library's own buffer
 * (valid while the library is loaded); otherwise the text is copied into the caller's buffer
 * at *tekst, which must hold 15 bytes. For the reason of a failure use
 * vexla_last_error_text.
 * Result: 1; 0 when tekst is NULL. Since 1.0. */
VEXLA_API uint8_t _PobierzBlad(char** tekst);

/* _OtworzSzuflade (open the cash drawer): accepted with any arguments, which are not read.
 * When [Drukarka] Szuflada of the settings file names the drawer (PIN[,ON_MS[,OFF_MS]], pin 2
 * or 5) and the printer is an escpos printer, the drawer port of that printer is pulsed; when
 * it names none, nothing is driven. Result: 1; 0 when a drawer is named but the printer is no
 * escpos printer or cannot be reached (the reason in vexla_last_error_text). Since 1.0. */
VEXLA_API uint8_t _OtworzSzuflade(VEXLA_ANY_ARGUMENTS);

/* _WyswietlNapis and _WyswietlTekst (show a text on a customer display), _UstawZegar (set the
 * device clock): accepted with any arguments, which are not read; nothing is driven (for the
 * display, see vexla_display_text). Result: 1. Since 1.0. */
VEXLA_API uint8_t _WyswietlNapis(VEXLA_ANY_ARGUMENTS);
VEXLA_API uint8_t _WyswietlTekst(VEXLA_ANY_ARGUMENTS);
VEXLA_API uint8_t _UstawZegar(VEXLA_ANY_ARGUMENTS);

/* ---- Receipts --------------------------------------------------------------------------
 * A line list is an array of texts ending at a NULL pointer or at an empty text; NULL is an
 * empty list. A line that begins with "d:" also carries the date and time.
 * A receipt is open from a successful _NowyParagon until _KlientPlaci or _AnulujParagon ends
 * it, its printout ends or gives way to another (_Reset, a cash report, a new _NowyParagon),
 * or the last user detaches. */

/* _NowyParagon: opens a receipt: starts a print job on the receipt printer ("Paragony" of
 * the section "Drukarka" of the settings file, else the system's default printer), clears
 * the receipt's class amounts and prints the stored header lines, the caller's lines linie
 * (each cut to the receipt width), an empty line, "PARAGON NR. <id>/<number>" with the next
 * number read from the settings file, and the column header between two rules.
 * Result: 1 when the last of those lines printed (the receipt is then open); 0 without an
 * attached register, when no printer is named at all (no message), or when the printer could
 * not be started (the message "Błąd inicjalizacji drukarki" is shown), each with
 * VEXLA_ERROR_PRINTER; 0 also when the settings file cannot be read
 * (VEXLA_ERROR_SETTINGS_UNREADABLE). A receipt left open before is abandoned. Writes nothing to the file.
 * Since 1.0. */
VEXLA_API uint8_t _NowyParagon(const char* const* linie);

/* _Pozycja: an item line. nazwa: the item's name (printed cut to its column: 10 characters
 * at width 40). ilosc: the quantity. klasa: the VAT class, VEXLA_KLASA_A to VEXLA_KLASA_E.
 * cena: the unit price in currency units, gross or net as "Paragony w cenach brutto" says.
 * Adds quantity x price, rounded to hundredths, to the receipt's amount of the class and
 * prints the line.
 * Result: 1 when the line printed; 0 without an attached register, for a NULL name, a class
 * outside 0 to 4, a quantity or price that is not finite, or an amount that would leave the
 * class amount below 0 or beyond 2^32 - 1 hundredths (the amount is then not added); 0 also
 * when the line did not print, no receipt being open among them (the amount is added all
 * the same, and a receipt that is open can still be paid). Since 1.0. */
VEXLA_API uint8_t _Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena);

/* _KlientPlaci: the customer pays for the open receipt. kod: not read. rabat: the discount,
 * 0 to 100 percent. Settles the receipt (the discounted class amounts, their VAT and the
 * totals, each rounded to hundredths), writes the amount due in currency units through
 * kwota_naleznosci (when not NULL), prints the discount block, the VAT table, the amount due
 * and the footer lines stopka (each cut to 39 characters) and feeds the paper. Then it books
 * the receipt before its printout is released: the class amounts join the turnover, the
 * cash grows by the amount due, and "W kasie", "Obrot A" to "Obrot E" and "Numer paragonu"
 * (the next number) are saved in one replacement of the settings file; only then does the
 * printout end and reach the printer.
 * Result: the number of the receipt issued. 0 without an attached register; when no receipt
 * is open (VEXLA_ERROR_NO_RECEIPT_OPEN); for a discount outside 0 to 100 (nothing is printed
 * and the receipt stays open: call again or cancel); when the books could not be saved
 * (nothing is booked and nothing reaches the printer); or when the printout could not be
 * ended (the books are put back in the file and the record). In every case but the refused
 * discount the receipt is no longer open afterwards. Since 1.0. */
VEXLA_API int32_t _KlientPlaci(uint32_t kod, long double* kwota_naleznosci, const char* const* stopka,
                               int8_t rabat);

/* _AnulujParagon: cancels the open receipt: prints a rule and "PARAGON ANULOWANY", feeds the
 * paper and ends the printout. Nothing is booked and nothing is written to the file; the
 * receipt is no longer open, whatever reached the paper.
 * Result: 1 when the printout ended; 0 without an attached register, when no receipt is open
 * (VEXLA_ERROR_NO_RECEIPT_OPEN), or when the text or the end failed to print. Since 1.0. */
VEXLA_API uint8_t _AnulujParagon(void);

/* _Reset: ends a print job left open (its page and document) and releases the printer.
 * Works with or without a register. Result: 1 when no job was open or it ended; 0 when it
 * could not be ended. Since 1.0. */
VEXLA_API uint8_t _Reset(void);

/* ---- Cash reports: each is a print job of its own -------------------------------------- */

/* _DrukujStanKasy: prints the cash in the drawer ("W kasie znajduje się <cash>zł").
 * Result: 1 once the printer started (a failed end is not told); 0 without an attached
 * register or when the printer could not be started. Since 1.0. */
VEXLA_API uint8_t _DrukujStanKasy(void);

/* _RaportZmiany: prints the shift report: the shift name, the cash at the start of the
 * shift, the cash now, the takings between them and the cashier kasjer (NULL: empty); then
 * the next shift starts at the cash now (kept in memory only, not saved).
 * Result: 1 once the printer started (a failed end is not told); 0 without an attached
 * register or when the printer could not be started (the shift then goes on). Since 1.0. */
VEXLA_API uint8_t _RaportZmiany(const char* kasjer);

/* ---- Extensions ---------------------------------------------------------------------------- */

/* vexla_set_message_handler: where the messages for the cashier go ("Błąd inicjalizacji
 * drukarki" with VEXLA_MB_ICONEXCLAMATION, "Brak pamięci" with VEXLA_MB_ICONSTOP; "the
 * printer's paper is near its end (PORT)" with VEXLA_MB_ICONEXCLAMATION after a printout on an
 * escpos printer that says so, the call succeeding), as UTF-8.
 * handler is called on the thread of the call that shows the message, with user_data.
 * Without a handler a message goes to standard error; a NULL handler restores that. Since 1.0. */
enum { VEXLA_MB_ICONSTOP = 0x10, VEXLA_MB_ICONEXCLAMATION = 0x30 };
typedef void (*vexla_message_handler)(const char* text_utf8, unsigned flags, void* user_data);
VEXLA_API void vexla_set_message_handler(vexla_message_handler handler, void* user_data);

/* vexla_settings_file: the settings file in use. It is placed when the library is loaded:
 * the file named by VEXLA_INI when set and not empty; else, for an installed library, the
 * state folder's vexla.ini (by default /var/lib/vexla/vexla.ini); else (a library run from
 * its build tree) vexla.ini beside the register program when it is named vexla, or beside
 * libvexla.so. The text stays valid until the same thread calls again.
 * vexla_set_settings_file: uses path instead; only while no register record exists (before
 * the first _Init or after the last _DF_Shutdown). Result: 1; 0 for NULL, an empty path or
 * while a record exists. Since 1.0. */
VEXLA_API const char* vexla_settings_file(void);
VEXLA_API uint8_t vexla_set_settings_file(const char* path);

/* vexla_set_shift_start: sets the cash at the start of the shift (currency units) on the
 * attached register record; it is not saved. Every _Init starts a shift at the saved cash; a
 * register program that runs once per command keeps the start of its shift itself and hands
 * it back here after _Init. Result: 1; 0 when no record exists or the amount is not finite.
 * Since 1.0. */
VEXLA_API uint8_t vexla_set_shift_start(long double cash);

/* vexla_keep_shift_start: keeps the cash the attached record holds as the start of the shift,
 * in the register's section of the settings file under the key "Pocz\xB9tek zmiany" (CP1250),
 * where a program that runs once per command reads it back after _Init for
 * vexla_set_shift_start. The register's holder writes it (the register service for a program
 * attached through it), so a program that may not write the settings file itself, such as a
 * cashier's on the system register, can keep it. Result: 1; 0 when no record exists or the
 * file could not be written (the reason in vexla_last_error_text). Since 1.1. */
VEXLA_API uint8_t vexla_keep_shift_start(void);

/* vexla_keep_batch_mark: keeps mark, the mark a register program leaves for a run that resumes
 * a batch of receipts, in the register's section of the settings file under the key
 * "Ostatnia partia". The register's holder writes it, as for vexla_keep_shift_start. Result:
 * 1; 0 when no record exists, mark is NULL or holds a line end, or the file could not be
 * written (the reason in vexla_last_error_text). Since 1.1. */
VEXLA_API uint8_t vexla_keep_batch_mark(const char* mark);

/* vexla_display_text: shows two lines (CP1250, each cut to 20 characters; null for an empty
 * line) on the customer display named by [Wyswietlacz] Port of the settings file (a serial line
 * such as /dev/ttyUSB0:9600). Result: 1 when shown, or when no display is named (then nothing
 * is done); 0 when the display cannot be reached, the reason in vexla_last_error_text. The
 * library itself shows each item line's name and value (_Pozycja) and the amount due after a
 * booked receipt (_KlientPlaci). Since 1.0. */
VEXLA_API uint8_t vexla_display_text(const char* top, const char* bottom);

/* vexla_system_profile_file: the system profile, the file holding [windows] device (the
 * default printer) and [intl] sShortDate (the date pattern): VEXLA_WIN_INI, else
 * $XDG_CONFIG_HOME/vexla/win.ini, else ~/.config/vexla/win.ini. The text stays valid until
 * the same thread calls again. Since 1.0. */
VEXLA_API const char* vexla_system_profile_file(void);

/* vexla_profile_read and vexla_profile_write: a key of a profile file (the settings file or
 * any other), read and written with the library's own rules, so a program sees what _Init
 * and the receipts see. Section and key names ignore ASCII case.
 * Read: copies the value, or default_value when the key is missing, into buffer, cut to
 * size - 1 bytes and terminated; the result is the number of bytes copied (0 for a NULL
 * buffer or a size of 0 or less; 0 with VEXLA_ERROR_ARGUMENT_REFUSED when the file, section
 * or key is NULL).
 * Write: stores value under the key in one atomic replacement of the file, creating the file,
 * the section and the key as needed and keeping the rest of the file. Result: 1 when stored;
 * 0 when the file could not be written or a text was refused (a section holding "]", a key
 * holding "=" or starting with "[", ";" or "#", a line end in any text, a NULL value).
 * Since 1.0. */
VEXLA_API int vexla_profile_read(const char* file, const char* section, const char* key,
                                 const char* default_value, char* buffer, int size);
VEXLA_API uint8_t vexla_profile_write(const char* file, const char* section, const char* key,
                                      const char* value);

/* vexla_printer_in_force: the printer a print job would use now, "DEVICE,DRIVER,PORT" (empty:
 * none), copied into buffer (cut to size - 1 bytes, terminated; nothing for a NULL buffer or a
 * size of 0 or less), and through source (when not NULL) where it came from: "settings"
 * ([Drukarka] Paragony), "system" (the system profile), "cups" (the CUPS default
 * destination) or "" (none). Result: the number of bytes copied. Since 1.0. */
VEXLA_API int vexla_printer_in_force(char* buffer, int size, const char** source);

/* vexla_last_error and vexla_last_error_text: why the last call of this thread failed.
 * Every exported call sets it: a call that succeeds clears it to VEXLA_ERROR_NONE. The text is
 * UTF-8 (which file, which system error, which argument) and stays valid until this thread's
 * next call into the library. Codes are only ever added. */
enum vexla_error {
  VEXLA_ERROR_NONE = 0,
  VEXLA_ERROR_NOT_ATTACHED = 1,        /* no _Init, or after the last _DF_Shutdown */
  VEXLA_ERROR_NO_RECEIPT_OPEN = 2,     /* a receipt call while no receipt is open */
  VEXLA_ERROR_ARGUMENT_REFUSED = 3,    /* an argument outside what the call accepts */
  VEXLA_ERROR_PRINTER = 4,             /* the printer could not be started or the printout ended */
  VEXLA_ERROR_BOOKS_NOT_SAVED = 5,     /* the settings file could not be written */
  VEXLA_ERROR_SETTINGS_UNREADABLE = 6, /* the settings file exists but cannot be read or used */
  VEXLA_ERROR_OUT_OF_MEMORY = 7,
  VEXLA_ERROR_SERVICE = 8,             /* the register service could not be reached or started */
  VEXLA_ERROR_REGISTER_HELD = 9,       /* another process holds the register of the settings file,
                                        * or a booking found the record's lock file removed or
                                        * replaced: the record writes nothing more (attach again) */
  VEXLA_ERROR_BUSY = 10,               /* another program's receipt is open on the register */
  VEXLA_ERROR_OUTCOME_UNKNOWN = 11,    /* the service went while the call ran: booked or not is
                                          unknown; vexla_booking_outcome(NULL, ...) tells */
  VEXLA_ERROR_JOURNAL = 12,            /* the journal could not be opened or written: nothing booked */
  VEXLA_ERROR_SETTINGS_BEHIND = 13     /* booked in the journal, but the settings file's copy of the
                                          books could not be replaced; the next _Init repairs it.
                                          Set by a call that succeeded. */
};
/* Since 1.0. */
VEXLA_API int vexla_last_error(void);
VEXLA_API const char* vexla_last_error_text(void);

/* vexla_service_status: the register service of the settings file in use, as UTF-8 text
 * lines: "socket PATH" (where it was reached), "settings PATH" (the file it holds, resolved),
 * "holder TEXT" (the holder of the register's lock: pid, program, mode), one "program PID
 * USERS NAME" for each program with users attached, then "users N" (all users of the
 * register) and "receipt open PID" (the program whose receipt is open) or "receipt none",
 * copied into buffer (cut
 * to size - 1 bytes, terminated). Result: the number of bytes copied; 0 and an empty text
 * when no service runs; -1 when one listens but cannot be asked, or when this user's socket
 * folder cannot be used, so that none can be found or started (the reason is in
 * vexla_last_error_text). Since 1.0. */
VEXLA_API int vexla_service_status(char* buffer, int size);

/* vexla_service_program: the register service program the library starts when a program
 * attaches and none runs: $VEXLA_SERVICE_PROGRAM, else the vexla-registerd of the library's
 * own tree, found from the library's folder (beside it in a build tree; an installed library
 * follows the path from its library folder to its program folder, so an installed tree may be
 * moved whole). The text stays valid until the same thread calls again. Since 1.0. */
VEXLA_API const char* vexla_service_program(void);

/* vexla_booking_outcome: whether a booking call (_KlientPlaci, _Wplata) was booked, asked of
 * the journal, for a program that lost the call's answer (the call returned 0 with
 * VEXLA_ERROR_OUTCOME_UNKNOWN). Every booking call carries an id that this library makes in the
 * calling program, in either mode: the program's process id, the time it made its first id and
 * a random part, then the number of the call and a random part of the call's own
 * ("12345-5f1c0a9e3b2d1-8a0b1c2d:7-3c9e01f27a5b6d48"; at most VEXLA_CALL_ID_SIZE - 1 bytes of
 * 0-9, a-f, '-' and ':'), so that no program can tell another's next id. The register service
 * books the call under that id and the journal keeps it with what was booked, so the id names
 * the call whichever service ran it; a call under an id the journal holds already is refused
 * (VEXLA_ERROR_ARGUMENT_REFUSED) and books nothing. call_id: the id to ask about; NULL: the last booking call this
 * program made (its id is kept in the program, so it outlives a service that went). Result:
 * 1 booked (*number, when given, is the receipt's number, 0 for a pay-in or pay-out), 0 not
 * booked (no such call, or a receipt whose paper failed and was taken back), -1 unknown (no
 * journal or no service could be asked; the reason is in vexla_last_error_text).
 * In service mode the question goes to the register service, which answers after any call
 * it is still running has ended: a service that went is gone with every call it ran, so its
 * journal holds the truth. It may be asked straight after the lost answer, without _Init:
 * it reaches the running service of the settings file, or starts one, for this question
 * alone; the program stays detached, and its other calls fail until its next _Init.
 * id_buffer (when given, size id_size) receives the id that was asked about, to be kept by a
 * program that asks again later. Since 1.1.
 *
 * The journal: vexla.journal beside vexla.ini (NAME.journal beside NAME.ini), an SQLite 3
 * database in WAL mode whose schema version is its PRAGMA user_version (2). Its stable views,
 * for any SQLite reader (amounts in hundredths, texts in CP1250):
 *   journal_entries(seq, kind, time, register, shift, call_id, detail, amount, hash)
 *     every entry in order; kind: receipt, cancellation, cash_state, shift_report, payment,
 *     abandoned (detail: the seq of the receipt taken back), opened, closed, started,
 *     brought_up, changed_outside; time: local "YYYY-MM-DD HH:MM:SS"; amount: a payment's.
 *   journal_receipts(seq, time, register, shift, number, state, gross, discount, due)
 *     state: booked, cancelled or abandoned.
 *   journal_receipt_lines(seq, n, name, quantity, price, class, value)   class 0 (A) to 4 (E)
 *   journal_receipt_classes(seq, class, before, after, vat)    before and after the discount
 *   journal_books(seq, cash, turnover_a, ..., turnover_e, next_number)   the books after seq
 *   journal_rows(seq, n, page, x, y, align, text)   each text the printer was given
 * docs/journal.md describes the tables beneath, the chain of SHA-256 hashes and the order in
 * which a booking is made durable. */
#define VEXLA_CALL_ID_SIZE 64
VEXLA_API int vexla_booking_outcome(const char* call_id, int32_t* number, char* id_buffer,
                                    int id_size);

/* vexla_journal_copy: prints booked receipt number again on the printer in force, its rows as
 * the journal holds them between two lines "*** KOPIA ***", and journals the copy (kind copy,
 * detail: the receipt's entry); nothing is booked. 0 when the journal holds no such receipt
 * (VEXLA_ERROR_ARGUMENT_REFUSED), the printer fails (VEXLA_ERROR_PRINTER) or the copy cannot be
 * journalled (VEXLA_ERROR_JOURNAL: nothing is printed). Needs an attached register. Since 1.1. */
VEXLA_API uint8_t vexla_journal_copy(int32_t number);

/* vexla_version: the library's version, "MAJOR.MINOR.PATCH" (VEXLA_VERSION_STRING of the
 * header it was built with; a program may compare it with its own header's). Since 1.0. */
VEXLA_API const char* vexla_version(void);

/* The rules of amounts taken from people, for a register program that reads them (the vexla
 * program and the Python binding use them, so both refuse the same values with the same
 * words). The calls keep no state and need no _Init. A refusal returns 0 with
 * VEXLA_ERROR_ARGUMENT_REFUSED and its words in vexla_last_error_text(). */
enum vexla_amount_kind {
  VEXLA_AMOUNT_PRICE = 0,    /* a price: 0 or more, in whole grosze */
  VEXLA_AMOUNT_QUANTITY = 1, /* a quantity: more than 0 */
  VEXLA_AMOUNT_PAY_IN = 2,   /* cash paid in: not 0, in whole grosze (a negative one takes out) */
  VEXLA_AMOUNT_PAY_OUT = 3   /* cash taken out: more than 0, in whole grosze */
};

/* vexla_read_amount: reads text, a decimal number ("12.50", "20", "-5", "1e3"; no decimal
 * comma, hexadecimal, inf or nan), to the long double nearest its decimal value (never through
 * double) and checks it as kind says. 1 with *value set (when value is not NULL); 0 when it is
 * refused, e.g. "\"4,50\" is not a decimal number (write it like 12.50)", "\"9.999\" has more
 * than two decimals; the receipt shows whole grosze", "the amount must be more than 0", or for
 * a NULL text or an unknown kind. Since 1.1. */
VEXLA_API uint8_t vexla_read_amount(const char* text, int kind, long double* value);

/* vexla_check_quantity: whether the quantity column of the receipts of register
 * register_number (its "Szerokość paragonu" in the settings file in use, as _Init reads it)
 * shows quantity as it is: 5 significant digits on a receipt 40 characters wide, 6 at other
 * widths. 0 when it would not, e.g. "the receipt would show it as 1.2346; give at most 5
 * significant digits", or when the settings file cannot be read. Since 1.1. */
VEXLA_API uint8_t vexla_check_quantity(long double quantity, int16_t register_number);

/* vexla_check_cash_move: whether change (negative: cash taken out) may be booked in a drawer
 * that holds cash: no more taken out than it holds ("500.00 is more than the 10.00 in the
 * drawer"), and the cash after it at most 9999999999.99, which the settings file stores to the
 * grosz. Since 1.1. */
VEXLA_API uint8_t vexla_check_cash_move(long double cash, long double change);

#ifdef __cplusplus
}
#endif

#endif /* VEXLA_VEXLA_H */
