// The ESC/POS commands vexla sends, the printer's real-time status, the drawer pulse and the
// settings of the [Drukarka] section that shape them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/escpos_codepage.h"
#include "platform/devices/escpos_port.h"
#include "platform/devices/page_shape.h"

namespace vexla::platform::escpos {

using namespace std::string_view_literals;

inline constexpr std::string_view kInitialise = "\x1b@"sv;            // ESC @
inline constexpr std::string_view kSelectTable = "\x1bt"sv;           // ESC t n
inline constexpr std::string_view kSelectFont = "\x1bM"sv;            // ESC M n: 0 font A, 1 font B
inline constexpr std::string_view kBoldOn = "\x1b" "E\x01"sv;         // ESC E 1
inline constexpr std::string_view kBoldOff = "\x1b" "E\x00"sv;        // ESC E 0 
inline constexpr std::string_view kDoubleHeightOn = "\x1d!\x01"sv;    // GS ! 0x01
inline constexpr std::string_view kDoubleHeightOff = "\x1d!\x00"sv;   // GS ! 0x00 
inline constexpr std::string_view kFullCut = "\x1dVA\x00"sv;          // GS V 65 0: feed to the cutter, cut
inline constexpr std::string_view kPartialCut = "\x1dVB\x00"sv;       // GS V 66 0: the same, one point left
inline constexpr std::string_view kDrawerPulse = "\x1bp"sv;           // ESC p m t1 t2
inline constexpr std::string_view kStatusRequest = "\x10\x04"sv;      // DLE EOT n

// A [Drukarka] key's value, "" when the key is absent.
using SettingLookup = std::function<std::string(const char* key)>;

inline constexpr char kKeyTable[] = "Tablica";             // PC852 (default) or WPC1250
inline constexpr char kKeyTableNumber[] = "Numer tablicy";  // n of ESC t n, 0 to 255
inline constexpr char kKeyCut[] = "Ciecie";                // pelne (default) or czesciowe
inline constexpr char kKeyEmphasis[] = "Wyroznienie";      // pogrubienie (default) or wysokie
inline constexpr char kKeyDrawer[] = "Szuflada";           // PIN[,ON_MS[,OFF_MS]]
inline constexpr char kKeyDrawerAfterReceipt[] = "Szuflada po paragonie";  // 1 opens it

struct Settings {
  EscposTable table = EscposTable::kPc852;
  int table_number = DefaultEscposTableNumber(EscposTable::kPc852);
  bool partial_cut = false;
  bool double_height = false;  // the emphasis mark-up as double height instead of bold
};
// The settings read through setting; none, with the reason, on a value they do not take.
std::optional<Settings> ReadSettings(const SettingLookup& setting, std::string* reason);

// The font a roll prints a receipt of `width` characters with.
struct Font {
  int number = 0;  // 0 font A (12 dots wide), 1 font B (9 dots wide)
  int columns = 0;
};
// The columns each font holds on the roll: 48 and 64 on 80 mm, 32 and 42 on 58 mm; a roll
// named with its columns ("80mm/42") holds that many in font A. The smallest font that holds
// `width`, else none with the reason.
std::optional<Font> FontFor(const PageShape& roll, bool columns_named, int width,
                            std::string* reason);

// The printer's real-time state, from DLE EOT 1, 2 and 4.
struct Status {
  bool answered = false;
  bool offline = false;
  bool cover_open = false;
  bool paper_out = false;
  bool paper_near_end = false;
};
Status AskStatus(EscposPort& port);
// Why the state keeps a printout from starting; "" when it does not.
std::string StatusProblem(const Status& status);

// The drawer's port on the printer and the pulse that opens it.
struct Drawer {
  int pin = 2;  // 2 or 5
  int on_ms = 100;
  int off_ms = 500;
};
// "2", "5,120" or "2,100,500"; none with the reason otherwise.
std::optional<Drawer> ParseDrawer(std::string_view text, std::string* reason);
// ESC p m t1 t2, the times in units of 2 ms.
std::string DrawerPulse(const Drawer& drawer);

}  // namespace vexla::platform::escpos
