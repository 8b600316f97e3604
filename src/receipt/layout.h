// Pieces of the receipt layout shared by the opening, the item lines and the closing.
#pragma once

#include <cstdint>
#include <string>

#include "register/kasa.h"

namespace vexla::receipt {

// 0.50001 as the double nearest to it, widened: the rounding constant of every amount.
inline constexpr long double kPolGrosza = static_cast<long double>(0.50001);

// Class E, the one without a rate: the first class past those that carry one.
inline constexpr int kKlasaZwolniona = reg::kKlasyZStawka;

// The reason of a receipt call made while no receipt is open.
inline constexpr const char kBrakParagonu[] = "no receipt is open";

// A rule of width - 1 copies of c; empty at widths below 2.
std::string Rule(char c, int16_t szerokosc);

// Width of the item-name column: 10 at width 40, else width - 37, never below 0.
int NameColumnWidth(int16_t szerokosc);

// The low 32 bits of a whole number held in a long double; 0 when it is not finite.
reg::Grosze Low32(long double whole);

// A line of text followed by the date and time of the current moment, the date read from
// the clock first: the text left-justified and cut to tekst_szerokosc characters.
std::string StampedLine(const char* tekst, int tekst_szerokosc);

// True when the line carries a date stamp: it begins with a lower-case "d:".
bool IsDateLine(const std::string& linia);

}  // namespace vexla::receipt
