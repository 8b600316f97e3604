// The character tables of an ESC/POS printer that hold the Polish letters, and the
// transcoding of the register's CP1250 texts into them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexla::platform {

enum class EscposTable {
  kPc852,    // Latin-2 of the PC: every ESC/POS printer with Polish letters has it
  kWpc1250,  // the register's own code page, where the printer has it
};

// The table's name in the settings ("PC852", "WPC1250", case ignored); none for another.
std::optional<EscposTable> EscposTableNamed(std::string_view name);
const char* EscposTableName(EscposTable table);
// The number most printers give the table in ESC t n; makers number them differently, so
// it is a setting of its own.
int DefaultEscposTableNumber(EscposTable table);

// Appends the CP1250 text in the table's bytes. A character the table lacks becomes its
// closest letter or sign ("€" becomes "E", a quotation mark '"'), so a row keeps its columns
// and no byte stands for a wrong character; control bytes become spaces.
void AppendInTable(std::string_view cp1250, EscposTable table, std::string& out);

}  // namespace vexla::platform
