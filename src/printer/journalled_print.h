// The end of a printout that the journal keeps: the entry, with the rows the printer was given,
// is made durable after the last page has ended and before the document is published.
#pragma once

#include <cstdint>
#include <vector>

#include "journal/journal.h"
#include "register/kasa.h"

namespace vexla::printer {

enum class Koniec {
  kOpublikowany,   // journalled, then published
  kNieZapisany,    // the page or the journal failed: nothing journalled, nothing published
  kCofniety,       // journalled, not published, and taken back by an abandoned entry
  kPozostal,       // journalled, not published, and the taking back failed: it stands
};

// Ends the open job's page, appends wpis (its rows the job's) and then ends the document. When
// the document cannot be published, an abandoned entry with the books przed takes wpis back.
// The reason of a failure is recorded.
Koniec ZakonczZapisany(const reg::Kasa& kasa, journal::Entry& wpis, const journal::Books& przed);

// Prints booked receipt numer again on the printer in force, marked as a copy at its head and
// its end, and journals the copy (it books nothing). 0 with the reason recorded when the
// journal holds no such receipt, the printer fails or the copy cannot be journalled.
uint8_t DrukujKopie(const reg::Kasa& kasa, std::int32_t numer);

// Draws a journalled printout's rows again, page by page, on a printout of its own of the
// printer driver,device,port (a text printer on "-" shows it on standard output, as it came
// out on a text printer). False with the reason recorded when the printer cannot start or end.
bool OdtworzWydruk(const std::vector<journal::Row>& wiersze, const char* sterownik,
                   const char* urzadzenie, const char* port);

}  // namespace vexla::printer
