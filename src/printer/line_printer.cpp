// The line printer: one marked-up line into the open job.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/error.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "printer/printer.h"

namespace vexla::printer {

namespace {

// Takes one line of text with leading marks, draws it at the current position of the open job and
// moves that position down. The marks are peeled off first, then the text is split into a left and
// a right part laid out in one buffer. Each successful draw is also kept as a row in the shared
// print state, from which the journal gets its copy. A job must have been opened beforehand, since
// that sets the context, alignment width and line height used here.
constexpr char kZnacznikPomijany = '\xFE';
constexpr std::string_view kWysrodkowanie = "><";
constexpr std::string_view kPodzial = ">|";
constexpr int kRysowaniaWyroznienia = 3;

struct Znaczniki {
  bool wyroznienie = false;
  bool wysrodkowanie = false;
  std::string_view tresc;  // what follows the mark-up
};

// Emphasis may stand on either side of the centring mark, so "!><Suma" and "><!Suma" read alike.
// Only one '!' is consumed: in "!><!Suma" the second stays in the text. The result views the
// caller's characters and owns nothing.
Znaczniki CzytajZnaczniki(std::string_view tekst) {
  Znaczniki z;
  if (!tekst.empty() && tekst.front() == kZnacznikPomijany) tekst.remove_prefix(1);
  if (!tekst.empty() && tekst.front() == '!') {
    z.wyroznienie = true;
    tekst.remove_prefix(1);
  }
  if (tekst.starts_with(kWysrodkowanie)) {
    z.wysrodkowanie = true;
    tekst.remove_prefix(kWysrodkowanie.size());
  }
  if (!z.wyroznienie && !tekst.empty() && tekst.front() == '!') {
    z.wyroznienie = true;
    tekst.remove_prefix(1);
  }
  z.tresc = tekst;
  return z;
}

void ShowOutOfMemory() {
  platform::MessageBox(nullptr,
                       "Brak pami\xEA"
                       "ci",
                       nullptr, platform::MB_ICONSTOP);
  platform::RecordError(platform::ErrorCode::kOutOfMemory, "no memory for a printed line");
}

// Removes the trailing spaces of a text of `length` characters and terminates it, except a
// text of one space.
std::size_t TrimTrailingSpaces(char* line, std::size_t length) {
  // A lone space survives, whereas two spaces shrink to an empty text.
  if (length == 1 && line[0] == ' ') return length;
  while (length > 0 && line[length - 1] == ' ') --length;
  line[length] = '\0';
  return length;
}

}  // namespace

uint8_t DrukujLinie(std::string_view tekst) {
  StanWydruku& stan = Wydruk();
  platform::HDC dc = stan.KontekstDrukarki.get();
  if (dc == nullptr) return 0;

  // The text is a terminated string: nothing after a terminator belongs to it.
  tekst = tekst.substr(0, std::min(tekst.size(), tekst.find('\0')));
  const Znaczniki z = CzytajZnaczniki(tekst);
  std::string_view lewa = z.tresc;
  std::string_view prawa;
  const std::size_t podzial = z.tresc.find(kPodzial);
  // Kept apart from prawa being empty: "abc>|" has an empty right part, yet is still padded to the
  // full width.
  const bool jest_prawa = podzial != std::string_view::npos;
  if (jest_prawa) {
    lewa = z.tresc.substr(0, podzial);
    prawa = z.tresc.substr(podzial + kPodzial.size());
  }

  const std::size_t w = static_cast<std::size_t>(std::max<int16_t>(stan.SzerokoscWyrownania, 0));
  platform::Buffer bufor_prawej;
  if (jest_prawa) {
    bufor_prawej = platform::ObtainBuffer(std::max(prawa.size(), w) + 10);
    if (!bufor_prawej) {
      ShowOutOfMemory();
      return 0;
    }
    // A right part longer than the alignment width keeps its last characters, as many as fit.
    if (prawa.size() > w) prawa.remove_prefix(prawa.size() - w);
    std::memcpy(bufor_prawej.get(), prawa.data(), prawa.size());
  }
  // Both buffers are obtained before the page break, so running out of memory leaves the page and
  // the position as they were.
  platform::Buffer linia = platform::ObtainBuffer(std::max(lewa.size(), w) + 10);
  if (!linia) {
    ShowOutOfMemory();
    return 0;
  }
  std::memcpy(linia.get(), lewa.data(), lewa.size());

  uint8_t wynik = 1;
  // The counter holds lines already placed: with 50 to a page, the 51st call finds 50 and breaks
  // first, so a full page alone starts no new one.
  if (stan.LicznikLinii >= stan.LiniiNaStronie && NowaStrona() == 0) {
    wynik = 0;
  } else {
    std::size_t dlugosc = TrimTrailingSpaces(linia.get(), lewa.size());
    std::size_t poczatek = 0;
    if (z.wysrodkowanie) {
      while (poczatek < dlugosc && linia[poczatek] == ' ') ++poczatek;
    }

    const unsigned wyrownanie = platform::GetTextAlign(dc);
    const int szerokosc_strony = platform::GetDeviceCaps(dc, platform::HORZRES);
    if (z.wysrodkowanie) {
      platform::SetTextAlign(dc, (wyrownanie & ~platform::TA_RIGHT) | platform::TA_CENTER);
    }

    if (jest_prawa) {
      const std::size_t r = prawa.size();
      // The cut above keeps r <= w, so w - r cannot wrap. With w = 130 and r = 5, a left part of
      // 10 gets spaces in columns 10 to 124; one reaching past column 125 is overwritten by the
      // right part.
      for (std::size_t i = dlugosc; i < w - r; ++i) linia[i] = ' ';
      std::memcpy(linia.get() + (w - r), bufor_prawej.get(), r);
      linia[w] = '\0';
      dlugosc = w;
      // Leading spaces skipped beyond the end of the line leave nothing to draw.
      poczatek = std::min(poczatek, dlugosc);
    }

    const char* rysowany = linia.get() + poczatek;
    const int ile = static_cast<int>(dlugosc - poczatek);
    const int x = z.wysrodkowanie ? szerokosc_strony / 2 : 0;
    const int rysowania = z.wyroznienie ? kRysowaniaWyroznienia : 1;
    const unsigned w_mocy =
        z.wysrodkowanie ? (wyrownanie & ~platform::TA_RIGHT) | platform::TA_CENTER : wyrownanie;
    // Emphasis draws the same text three times in one place, and each draw adds its own row.
    for (int i = 0; i < rysowania; ++i) {
      if (!platform::TextOut(dc, x, stan.PozycjaY, rysowany, ile)) break;
      stan.Wiersze.push_back({stan.Strona, x, stan.PozycjaY, w_mocy,
                              std::string(rysowany, static_cast<std::size_t>(ile))});
    }

    if (z.wysrodkowanie) platform::SetTextAlign(dc, wyrownanie);
  }

  // Also reached when the page break failed; NowaStrona has zeroed both values by then, so the
  // next call starts one line down.
  stan.LicznikLinii = static_cast<int16_t>(stan.LicznikLinii + 1);
  stan.PozycjaY = static_cast<int16_t>(stan.PozycjaY + stan.WysokoscLinii);
  return wynik;
}

}  // namespace vexla::printer
