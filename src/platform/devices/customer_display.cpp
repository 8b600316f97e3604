/*
 * Builds the whole showing in one string and sends it with a single write, so a port that cannot
 * be opened is reported before anything is encoded.
 */
#include "platform/devices/customer_display.h"

#include <memory>

#include "platform/devices/escpos_port.h"

namespace vexla::platform {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kInitialise = "\x1b@"sv;
constexpr std::string_view kSelectTable = "\x1bt"sv;
constexpr std::string_view kClear = "\x0c"sv;
constexpr std::string_view kSecondLine = "\x1f$\x01\x02"sv;  // US $ column 1, row 2

}  // namespace

bool ShowOnCustomerDisplay(std::string_view port, std::string_view top, std::string_view bottom,
                           EscposTable table, int table_number, std::string* reason) {
  std::unique_ptr<EscposPort> opened = OpenEscposPort(port, reason);
  if (!opened) return false;
  std::string bytes(kInitialise);
  bytes += kSelectTable;
  // Goes out as one byte, 18 as 0x12, and must select the same table the text is encoded in.
  bytes += static_cast<char>(table_number);
  bytes += kClear;
  // CP1250 has one byte per character, so cutting bytes cuts whole characters.
  AppendInTable(top.substr(0, kDisplayColumns), table, bytes);
  bytes += kSecondLine;
  AppendInTable(bottom.substr(0, kDisplayColumns), table, bytes);
  return opened->Write(bytes, reason);
}

}  // namespace vexla::platform
