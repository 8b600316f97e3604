// Cash reports: the cash in the drawer and the shift report.
#pragma once

#include <cstdint>

namespace vexla::reports {

uint8_t DrukujStanKasy();
uint8_t RaportZmiany(const char* kasjer);

}  // namespace vexla::reports
