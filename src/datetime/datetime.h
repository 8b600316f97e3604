// Date and time stamps in the regional day/month/year order.
#pragma once

#include <array>
#include <ctime>

namespace vexla::datetime {

// One position of the date order: 'd', 'm', 'y', or 0 when unset.
using KolejnoscDaty = std::array<char, 3>;

KolejnoscDaty& Kolejnosc();

// Rewrites the order from the system profile's [intl] sShortDate.
void UstalKolejnoscDaty();

// "%02d/%02d/%02d" in the date order; destination of at least 9 bytes.
void TekstDaty(std::time_t kiedy, char* cel);
// "%02d:%02d:%02d"; destination of at least 9 bytes.
void TekstCzasu(std::time_t kiedy, char* cel);

}  // namespace vexla::datetime
