// The customer display: two lines of 20 characters on a serial line (or a USB serial
// adapter), driven with the command set most such displays share:
//   ESC @ (initialise), ESC t n (character table), FF (clear, cursor home), the first line,
//   US $ 1 2 (cursor to the start of the second line), the second line.
// Each showing opens the port, sends the bytes and closes it again.
#pragma once

#include <string>
#include <string_view>

#include "platform/devices/escpos_codepage.h"

namespace vexla::platform {

inline constexpr int kDisplayColumns = 20;

// Shows the two CP1250 lines, each cut to 20 characters; false with the reason.
bool ShowOnCustomerDisplay(std::string_view port, std::string_view top, std::string_view bottom,
                           EscposTable table, int table_number, std::string* reason);

}  // namespace vexla::platform
