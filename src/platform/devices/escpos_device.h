// The driver "escpos": a receipt printer that speaks ESC/POS, on the port the printer text
// names (escpos_port.h). The device name's last word names the roll as the picture printers'
// page words do ("Kasa 80mm", "Kasa 58mm", "Kasa 80mm/42"; an 80 mm roll when it names none).
//
// Opening the device opens the port and, where the port answers, asks the printer's state:
// paper out, cover open or offline refuse the device, paper near its end is recorded and the
// printout goes on. SetUp picks the font holding the register's width on the roll and reads
// the [Drukarka] settings (escpos_commands.h). The page is a grid of character cells like the
// text device's; a text drawn again at the same place (the line printer's emphasis) is marked
// as emphasised. EndDoc sends the whole printout at once:
//   ESC @, ESC t n, ESC M font, then each row from the first to the last drawn, its trailing
//   spaces removed, emphasis as ESC E 1 ... ESC E 0 (or GS ! 1 ... GS ! 0), LF after each;
//   then GS V 65 0 (full cut) or GS V 66 0 (partial cut);
// a printer that answered when the device was made is asked its state again before the
// printout and must answer after it (else the printout fails: it may not have come out
// whole). A printout that came out on a roll near its end is told to the cashier as a message
// (message_box.h). A context deleted before EndDoc sends nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/devices/escpos_commands.h"
#include "platform/gdi.h"

namespace vexla::platform {

std::unique_ptr<Device> MakeEscposDevice(const char* device, const char* port);

// The font a receipt of `width` characters prints with on the roll the device name names;
// none with the reason.
std::optional<escpos::Font> EscposFont(const char* device, int width, std::string* reason);

// The cash drawer pulse on the printer at port; false with the reason.
bool PulseEscposDrawer(const std::string& port, const std::string& drawer, std::string* reason);

}  // namespace vexla::platform
