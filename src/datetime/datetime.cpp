/*
 * Writes dates and clock times as eight-character texts. UstalKolejnoscDaty stores the order of
 * day, month and year in one process-wide array, and TekstDaty reads it on each call, so the order
 * has to be set first: one never filled prints the day three times.
 */
#include "datetime/datetime.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace vexla::datetime {
namespace {

constexpr int kBuforWzorca = 12;
constexpr int kZnakiWzorca = 11;

int NumberAt(char pozycja, const std::tm& data) {
  switch (pozycja) {
    case 'y':
      // The + 100 before the last % keeps years below 0 within 0 to 99; for 2024, 24 + 100 gives
      // 24 again.
      return ((data.tm_year + 1900) % 100 + 100) % 100;
    case 'm':
      return data.tm_mon + 1;
    default:
      return data.tm_mday;  // 'd', and an unset position
  }
}

}  // namespace

KolejnoscDaty& Kolejnosc() {
  static KolejnoscDaty kolejnosc{};
  return kolejnosc;
}

void UstalKolejnoscDaty() {
  char wzorzec[kBuforWzorca] = {};
  platform::GetProfileString("intl", "sShortDate", "yy/mm/dd", wzorzec, kBuforWzorca);
  KolejnoscDaty& kolejnosc = Kolejnosc();
  bool widziana_d = false, widziana_m = false, widziana_y = false;
  std::size_t pozycja = 0;
  // A position this walk does not reach keeps the letter of an earlier walk.
  for (int i = 0; i < kZnakiWzorca && wzorzec[i] != '\0' && pozycja < kolejnosc.size(); ++i) {
    const char litera = platform::AsciiLower(wzorzec[i]);
    bool* widziana = litera == 'd'   ? &widziana_d
                     : litera == 'm' ? &widziana_m
                     : litera == 'y' ? &widziana_y
                                     : nullptr;
    // Separators and repeated letters take no position, so "yyyy-MM-dd" gives y, m, d.
    if (widziana == nullptr || *widziana) continue;
    *widziana = true;
    kolejnosc[pozycja++] = litera;
  }
}

void TekstDaty(std::time_t kiedy, char* cel) {
  const std::tm data = platform::clock().Local(kiedy);
  const KolejnoscDaty& kolejnosc = Kolejnosc();
  // Nine bytes hold the eight characters and the closing nul.
  std::snprintf(cel, 9, "%02d/%02d/%02d", NumberAt(kolejnosc[0], data),
                NumberAt(kolejnosc[1], data), NumberAt(kolejnosc[2], data));
}

void TekstCzasu(std::time_t kiedy, char* cel) {
  const std::tm czas = platform::clock().Local(kiedy);
  std::snprintf(cel, 9, "%02d:%02d:%02d", czas.tm_hour, czas.tm_min, czas.tm_sec);
}

}  // namespace vexla::datetime
