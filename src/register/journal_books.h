// The register's journal: opened with the record, reconciled with the settings file's books,
// and the entries of the record's register and shift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "register/kasa.h"

namespace vexla::reg {

// The record's books as the settings file writes them.
journal::Books KsiegiZapisu(const Kasa& kasa);

// Opens the journal of the settings file (zalozyc: starts it, from the file's books, when there
// is none; otherwise a missing journal is left missing, true) and reconciles the file's books
// with the journal's last ones; the record takes the books that stand. False, the reason
// recorded, when the journal cannot be opened or written: the next booking tries again.
bool OtworzDziennik(Kasa& kasa, int32_t numer_z_pliku, bool zalozyc);
// The closing event, and the journal closed. A closing that cannot be written is let go.
void ZamknijDziennik(const Kasa& kasa);

// When the file's receipt number is not the journal's next one, the file was left behind (a
// copy that could not be replaced) or changed by hand: the books are reconciled as at opening.
// The number that stands then. None when the journal cannot be written (recorded).
std::optional<int32_t> UzgodnijNumer(Kasa& kasa, int32_t numer_z_pliku);

// A booking call's id: made by the calling program (NoweWywolanie, in the library's routing of
// the call, whichever mode runs it) and carried to the register service with the call, which
// books under it (PoprawneWywolanie, PrzyjmijWywolanie). The id of the call being run, and
// after it of the last one, is StanRejestru::OstatnieWywolanie. An id is at most
// kRozmiarIdWywolania - 1 bytes of 0-9, a-f, '-' and ':'.
inline constexpr std::size_t kRozmiarIdWywolania = 64;
// A new id of this program and call, kept as the last one.
const std::string& NoweWywolanie();
// Whether a caller's text is an id of that form.
bool PoprawneWywolanie(std::string_view id);
// Takes a caller's id as the call's own.
void PrzyjmijWywolanie(std::string id);

// Appends an entry of the record's register and shift (time, register, shift and the call's
// id set here). False when it could not be written: the reason is recorded (kJournal).
bool ZapiszWpis(const Kasa& kasa, journal::Entry& wpis, bool z_wywolaniem);

// Replaces the settings file's copy of the books (not waiting for the disk), the receipt
// number too when z_numerem. A failure is
// recorded as kSettingsBehind: the journal holds the books, the next opening repairs the file.
void ZapiszKopieKsiag(const Kasa& kasa, bool z_numerem);

// The outcome of the booking call of that id: 1 booked (number gets the receipt's number, 0
// for a payment), 0 not booked (also for no id), -1 unknown (no journal to ask).
int WynikWywolania(const std::string& id, int32_t* numer);

}  // namespace vexla::reg
