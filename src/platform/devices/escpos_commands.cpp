/*
 * Turns settings text, printer answers and drawer descriptions into checked values, and a checked
 * drawer into the bytes that fire it. Numbers go through NumberIn and errors through Refuse, so a
 * bad value ends as an empty optional with a reason instead of a silent default. AskStatus sends
 * its requests through the port one at a time, and StatusProblem reduces the resulting flags to
 * one message. The functions keep no state between calls: what they learn is in the returned
 * value.
 */
#include "platform/devices/escpos_commands.h"

#include <algorithm>

#include "platform/ascii.h"

namespace vexla::platform::escpos {

namespace {

// A number of a setting, blanks around it allowed.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return WholeNumberIn(text, low, high);
}

// The caller names T, since no argument gives it. A null reason is allowed: the text is dropped
// and the refusal still stands.
template <typename T>
std::optional<T> Refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return std::nullopt;
}

// The printable dots of a roll: 576 on 80 mm and wider, 384 on 58 mm (a head 10 mm narrower
// than the paper, at 8 dots a millimetre).
int PrintableDots(int roll_mm) {
  // 58 mm gives (58 - 10) * 8 = 384 dots, which FontFor divides into 32 columns of 12 dots.
  return roll_mm >= 80 ? 576 : (roll_mm - 10) * 8;
}

// An answer byte of DLE EOT has bit 1 and bit 4 set and bit 0 and bit 7 clear.
bool IsStatusByte(uint8_t byte) {
  // The mask 0x93 picks bits 7, 4, 1 and 0; the other four carry the state. 0x16 & 0x93 is 0x12
  // and passes, while 0xFF gives 0x93 and is refused.
  return (byte & 0x93) == 0x12;
}

std::optional<uint8_t> AskOne(EscposPort& port, char n) {
  std::string request(kStatusRequest);
  request += n;
  const std::optional<uint8_t> answer = port.Ask(request);
  if (!answer || !IsStatusByte(*answer)) return std::nullopt;
  return answer;
}

}  // namespace

// An absent or empty key keeps the default. The first bad value ends the reading, so the caller
// gets no half-read settings.
std::optional<Settings> ReadSettings(const SettingLookup& setting, std::string* reason) {
  Settings settings;
  if (const std::string table = setting(kKeyTable); !table.empty()) {
    const std::optional<EscposTable> named = EscposTableNamed(table);
    if (!named) {
      return Refuse<Settings>(reason, "[Drukarka] " + std::string(kKeyTable) + "=" + table +
                                          " names no table the printer takes (PC852, WPC1250)");
    }
    settings.table = *named;
    // Set before the number key is read, so that an explicit number replaces it.
    settings.table_number = DefaultEscposTableNumber(*named);
  }
  if (const std::string number = setting(kKeyTableNumber); !number.empty()) {
    const std::optional<int> value = NumberIn(number, 0, 255);
    if (!value) {
      return Refuse<Settings>(reason, "[Drukarka] " + std::string(kKeyTableNumber) + "=" + number +
                                          " is not a table number from 0 to 255");
    }
    settings.table_number = *value;
  }
  if (const std::string cut = setting(kKeyCut); !cut.empty()) {
    if (!EqualsIgnoringAsciiCase(cut, "pelne") && !EqualsIgnoringAsciiCase(cut, "czesciowe")) {
      return Refuse<Settings>(reason, "[Drukarka] " + std::string(kKeyCut) + "=" + cut +
                                          " is neither pelne nor czesciowe");
    }
    settings.partial_cut = EqualsIgnoringAsciiCase(cut, "czesciowe");
  }
  if (const std::string emphasis = setting(kKeyEmphasis); !emphasis.empty()) {
    if (!EqualsIgnoringAsciiCase(emphasis, "pogrubienie") &&
        !EqualsIgnoringAsciiCase(emphasis, "wysokie")) {
      return Refuse<Settings>(reason, "[Drukarka] " + std::string(kKeyEmphasis) + "=" + emphasis +
                                          " is neither pogrubienie nor wysokie");
    }
    settings.double_height = EqualsIgnoringAsciiCase(emphasis, "wysokie");
  }
  return settings;
}

std::optional<Font> FontFor(const PageShape& roll, bool columns_named, int width,
                            std::string* reason) {
  const int roll_mm = static_cast<int>(roll.size.width_mm);
  const int font_a = columns_named ? roll.columns : PrintableDots(roll_mm) / 12;
  // The same dots at 9 instead of 12 a character, rounded down: 48 becomes 64, 32 becomes 42. A
  // 40-character receipt on 58 mm is over 32 but within 42, so it takes font B.
  const int font_b = font_a * 12 / 9;
  if (width <= font_a) return Font{0, font_a};
  if (width <= font_b) return Font{1, font_b};
  return Refuse<Font>(reason, "a receipt " + std::to_string(width) +
                                  " characters wide fits no font of the " +
                                  std::to_string(roll_mm) + " mm roll (font A holds " +
                                  std::to_string(font_a) + ", font B " + std::to_string(font_b) +
                                  " characters)");
}

Status AskStatus(EscposPort& port) {
  Status status;
  const std::optional<uint8_t> printer = AskOne(port, 1);
  // A printer silent on the first request is not asked again, which spares two more time-outs. The
  // later answers are optional: a missing one leaves its flags false.
  if (!printer) return status;
  status.answered = true;
  status.offline = (*printer & 0x08) != 0;
  if (const std::optional<uint8_t> offline = AskOne(port, 2)) {
    status.cover_open = (*offline & 0x04) != 0;
    status.paper_out = (*offline & 0x20) != 0;
  }
  if (const std::optional<uint8_t> paper = AskOne(port, 4)) {
    status.paper_near_end = (*paper & 0x0C) != 0;
    // Either answer can report the end of the paper, so this one adds to the flag and must not
    // clear it.
    status.paper_out = status.paper_out || (*paper & 0x60) != 0;
  }
  return status;
}

std::string StatusProblem(const Status& status) {
  // The specific causes come first, because an empty roll or an open cover can also take the
  // printer offline.
  if (status.paper_out) return "the printer is out of paper";
  if (status.cover_open) return "the printer's cover is open";
  if (status.offline) return "the printer is offline";
  return "";
}

std::optional<Drawer> ParseDrawer(std::string_view text, std::string* reason) {
  const std::string whole(text);
  std::string_view fields[3];
  int count = 0;
  for (std::string_view rest = text; count < 3;) {
    const std::size_t comma = rest.find(',');
    fields[count++] = rest.substr(0, comma);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
    // A comma after the third field means a fourth one: "2,100,500,7" ends here, while "2,100,500"
    // has left the loop above.
    if (count == 3) return Refuse<Drawer>(reason, "the drawer \"" + whole + "\" has more than three fields");
  }
  Drawer drawer;
  const std::optional<int> pin = NumberIn(fields[0], 2, 5);
  // The range lets 3 and 4 through, so the two real pins are checked by value.
  if (!pin || (*pin != 2 && *pin != 5)) {
    return Refuse<Drawer>(reason, "the drawer \"" + whole + "\" names no drawer pin (2 or 5)");
  }
  drawer.pin = *pin;
  // Field 1 goes to on_ms and field 2 to off_ms; a field left out keeps the default of Drawer.
  int* times[] = {&drawer.on_ms, &drawer.off_ms};
  for (int i = 1; i < count; ++i) {
    const std::optional<int> ms = NumberIn(fields[i], 2, 510);
    if (!ms) {
      return Refuse<Drawer>(reason, "the drawer \"" + whole +
                                        "\" has a pulse time outside 2 to 510 ms");
    }
    *times[i - 1] = *ms;
  }
  return drawer;
}

std::string DrawerPulse(const Drawer& drawer) {
  std::string bytes(kDrawerPulse);
  bytes += static_cast<char>(drawer.pin == 2 ? 0 : 1);
  // 100 ms is sent as 50 and 121 ms as 60. The limit of 510 in ParseDrawer keeps the half within
  // one byte (255).
  bytes += static_cast<char>(drawer.on_ms / 2);
  bytes += static_cast<char>(drawer.off_ms / 2);
  return bytes;
}

}  // namespace vexla::platform::escpos
